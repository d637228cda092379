# Installation of the run-time library: the header, the shared and the static
# library, and how a program finds them (pkg-config and a CMake package).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/runtime/include/korvane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(WIN32)
  # One folder per processor, so that both fit in one archive. The x86_64
  # files come from the x86_64 tree, when it has built them.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(korvane_lib_arch x86_64)
  else()
    set(korvane_lib_arch i686)
  endif()
  install(TARGETS korvane_runtime korvane_runtime_static
          RUNTIME DESTINATION lib/${korvane_lib_arch} ARCHIVE DESTINATION lib/${korvane_lib_arch})
  # A program that makes signatures or converts code through the static
  # library links Capstone beside it; one that only resolves needs none.
  install(FILES ${korvane_capstone_library} DESTINATION lib/${korvane_lib_arch})
  # The import library for the Microsoft linker.
  install(FILES ${CMAKE_BINARY_DIR}/runtime/korvane.lib DESTINATION lib/${korvane_lib_arch})
  if(korvane_lib_arch STREQUAL i686)
    set(KORVANE_WIN64_TREE ${CMAKE_SOURCE_DIR}/build/win64 CACHE PATH "The x86_64 build whose run-time library the package carries too")
    install(FILES ${KORVANE_WIN64_TREE}/runtime/korvane.dll ${KORVANE_WIN64_TREE}/runtime/libkorvane.dll.a
                  ${KORVANE_WIN64_TREE}/runtime/korvane.lib
                  ${KORVANE_WIN64_TREE}/runtime/libkorvane.a ${CMAKE_SOURCE_DIR}/build/capstone-x86_64/lib/libcapstone.a
            DESTINATION lib/x86_64 OPTIONAL)
  endif()
  return()
endif()

set_target_properties(korvane_runtime PROPERTIES EXPORT_NAME korvane)
set_target_properties(korvane_runtime_static PROPERTIES EXPORT_NAME korvane_static)
# A program that only resolves collections through the static library needs
# the C++ run-time beside it, which comes with the C++ linker that CMake picks;
# the other jobs decode, so the installed static library names Capstone too.
target_link_libraries(korvane_runtime_static INTERFACE $<INSTALL_INTERFACE:capstone>)
install(TARGETS korvane_runtime korvane_runtime_static EXPORT KorvaneTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(korvane_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)
install(EXPORT KorvaneTargets NAMESPACE Korvane:: DESTINATION ${korvane_cmake_dir})
include(CMakePackageConfigHelpers)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/KorvaneConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/KorvaneConfig.cmake COPYONLY)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KorvaneConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KorvaneConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/KorvaneConfigVersion.cmake
        DESTINATION ${korvane_cmake_dir})

# The prefix found from where korvane.pc lies, so that the files work from
# whatever prefix `cmake --install --prefix` put them in.
file(RELATIVE_PATH korvane_pc_prefix_from_pcdir /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" korvane_pc_prefix_from_pcdir "${korvane_pc_prefix_from_pcdir}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/korvane.pc.in ${CMAKE_CURRENT_BINARY_DIR}/korvane.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/korvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
