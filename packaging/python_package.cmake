# The Python package korvane, installed with a run-time library where the
# package looks first: in its own folder.
#   Linux    lib/python3/dist-packages/korvane, where Debian's Python finds
#            it, and in it a link to the library in lib/, so that the
#            tarball works from wherever it is unpacked
#   Windows  python/korvane with korvane.dll for each processor in a folder
#            named for it, and python/pyproject.toml for `pip install python`
set(korvane_python_source ${CMAKE_SOURCE_DIR}/python)

if(WIN32)
  install(DIRECTORY ${korvane_python_source}/korvane DESTINATION python
          FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
  install(FILES ${korvane_python_source}/pyproject.toml DESTINATION python)
  install(TARGETS korvane_runtime RUNTIME DESTINATION python/korvane/${korvane_lib_arch})
  if(korvane_lib_arch STREQUAL i686)
    install(FILES ${KORVANE_WIN64_TREE}/runtime/korvane.dll DESTINATION python/korvane/x86_64 OPTIONAL)
  endif()
  return()
endif()

set(korvane_python_dir lib/python3/dist-packages/korvane)
install(DIRECTORY ${korvane_python_source}/korvane DESTINATION lib/python3/dist-packages
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
# A relative link, which holds in the Debian package and the tarball alike.
set(korvane_soname libkorvane.so.${PROJECT_VERSION_MAJOR})
file(RELATIVE_PATH korvane_library_from_python /${korvane_python_dir} /${CMAKE_INSTALL_LIBDIR}/${korvane_soname})
file(CREATE_LINK ${korvane_library_from_python} ${CMAKE_CURRENT_BINARY_DIR}/${korvane_soname} SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${korvane_soname} DESTINATION ${korvane_python_dir})
