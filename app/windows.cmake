# The Windows program: the window layer and the dialogs as a library (the
# tests link it with the resources), the resources, and Korvane.exe.
add_library(korvane_dialogs STATIC
    window/app_module.cpp
    window/dialog_base.cpp
    window/hyperlink.cpp
    window/list_view_control.cpp
    window/message_loop.cpp
    window/web_address.cpp
    about_dlg.cpp
    main_dlg.cpp
    made_signature_text.cpp
    run_counter.cpp
    signature_job.cpp
    uniqueness_line.cpp)
target_link_libraries(korvane_dialogs PUBLIC korvane_convert_messages korvane_signature_maker korvane_module_view korvane_signature comctl32 shlwapi
                      shell32 comdlg32 ole32)

# The manifest names the target's processor: x86 for the release program.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KORVANE_MANIFEST_ARCH amd64)
else()
  set(KORVANE_MANIFEST_ARCH x86)
endif()
set(korvane_manifest_dir ${CMAKE_CURRENT_BINARY_DIR}/manifest)
configure_file(korvane.manifest.in ${korvane_manifest_dir}/korvane.manifest @ONLY)

# An object library, so that every program linking it keeps the resources.
add_library(korvane_resources OBJECT korvane.rc)
target_include_directories(korvane_resources PRIVATE ${korvane_manifest_dir})
set_property(SOURCE korvane.rc APPEND PROPERTY OBJECT_DEPENDS
             ${korvane_manifest_dir}/korvane.manifest
             ${CMAKE_CURRENT_SOURCE_DIR}/korvane.ico
             ${CMAKE_CURRENT_SOURCE_DIR}/resource.h)

# WIN32 makes it a GUI program; the tool-chain file links the run-time statically.
add_executable(Korvane WIN32 main.cpp)
target_link_libraries(Korvane PRIVATE korvane_dialogs korvane_resources)
if(MINGW)
  # The entry point is wWinMain.
  target_link_options(Korvane PRIVATE -municode)
endif()
