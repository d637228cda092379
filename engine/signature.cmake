# Signature texts, pattern parsing and signature search. Apart from the decoder:
# it needs no Capstone, and the command line and the benchmarks use it alone.
# The file search reads PE sections, so the PE reader comes with it.
add_library(korvane_signature STATIC
    ${CMAKE_CURRENT_LIST_DIR}/signature_pattern.cpp
    ${CMAKE_CURRENT_LIST_DIR}/signature_formats.cpp
    ${CMAKE_CURRENT_LIST_DIR}/signature_scanner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_scan.cpp)
target_link_libraries(korvane_signature PUBLIC korvane_pe)
