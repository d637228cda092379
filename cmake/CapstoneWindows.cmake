# Capstone for the Windows builds: the static library that
# scripts/build-capstone-windows.sh installs for the target's architecture.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(korvane_capstone_arch x86_64)
else()
  set(korvane_capstone_arch i686)
endif()
set(KORVANE_CAPSTONE_PREFIX "${CMAKE_SOURCE_DIR}/build/capstone-${korvane_capstone_arch}"
    CACHE PATH "Install prefix of the static Capstone built for this target")

set(korvane_capstone_library "${KORVANE_CAPSTONE_PREFIX}/lib/libcapstone.a")
set(korvane_capstone_header "${KORVANE_CAPSTONE_PREFIX}/include/capstone/capstone.h")
if(NOT EXISTS "${korvane_capstone_library}" OR NOT EXISTS "${korvane_capstone_header}")
  message(FATAL_ERROR "No Capstone for Windows in ${KORVANE_CAPSTONE_PREFIX} "
                      "(needs lib/libcapstone.a and include/capstone/capstone.h); "
                      "run scripts/build-capstone-windows.sh or set KORVANE_CAPSTONE_PREFIX.")
endif()

add_library(Capstone::Capstone STATIC IMPORTED)
set_target_properties(Capstone::Capstone PROPERTIES
  IMPORTED_LOCATION "${korvane_capstone_library}"
  INTERFACE_INCLUDE_DIRECTORIES "${KORVANE_CAPSTONE_PREFIX}/include")
