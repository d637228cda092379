# nlohmann-json, header-only, from the host's Debian package. Its headers sit
# in /usr/include beside the host's C library, which a cross build must never
# see, so every build is pointed at a folder that holds only them.
find_path(KORVANE_NLOHMANN_JSON_ROOT nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(korvane_json_include ${CMAKE_BINARY_DIR}/nlohmann-json-include)
file(MAKE_DIRECTORY ${korvane_json_include})
file(CREATE_LINK ${KORVANE_NLOHMANN_JSON_ROOT}/nlohmann ${korvane_json_include}/nlohmann SYMBOLIC)

add_library(korvane_nlohmann_json INTERFACE)
target_include_directories(korvane_nlohmann_json SYSTEM INTERFACE ${korvane_json_include})
