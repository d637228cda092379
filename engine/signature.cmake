# Signature texts, pattern parsing and signature search. Apart from the decoder
# and the PE reader: it needs no Capstone, and the command line and the
# benchmarks use it alone.
add_library(korvane_signature STATIC
    ${CMAKE_CURRENT_LIST_DIR}/hex_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/signature_pattern.cpp
    ${CMAKE_CURRENT_LIST_DIR}/signature_formats.cpp
    ${CMAKE_CURRENT_LIST_DIR}/signature_scanner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/signature_set_scanner.cpp)
