# The Windows system DLLs the package's modules may import from, as import libraries. A module's
# import table holds only the functions it calls, so every module is linked against the whole set;
# `make windows-check` (scripts/windows-check.sh) holds the same list and refuses any other import.
# msvcrt.dll is the C runtime that mingw-w64's C and C++ libraries are built on.
set(ZRKV_WINDOWS_SYSTEM_LIBS gdi32 winspool user32 comctl32 compstui uxtheme mscms setupapi winusb
    ws2_32 wtsapi32 advapi32 shell32 imm32 version userenv msimg32 comdlg32 kernel32)
# mingw-w64's i686 tree has no compstui import library; no 32-bit module calls it.
set(libs)
foreach(lib ${ZRKV_WINDOWS_SYSTEM_LIBS})
  if(EXISTS ${CMAKE_FIND_ROOT_PATH}/lib/lib${lib}.a)
    list(APPEND libs ${lib})
  endif()
endforeach()
set(ZRKV_WINDOWS_SYSTEM_LIBS ${libs})

# Exports that mingw-w64's import libraries lack, listed by their documented names in .def files
# of our own (platform/windows/) and made into import libraries with dlltool. Only the graphics
# DLL calls them, and it is built for x64 only.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_program(ZRKV_DLLTOOL NAMES ${ZRKV_MINGW_TRIPLET}-dlltool REQUIRED)
  set(engine_def ${CMAKE_SOURCE_DIR}/platform/windows/gdi32-engine.def)
  set(engine_lib ${CMAKE_BINARY_DIR}/imports/libgdi32-engine.a)
  add_custom_command(OUTPUT ${engine_lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/imports
    COMMAND ${ZRKV_DLLTOOL} -m i386:x86-64 -d ${engine_def} -l ${engine_lib}
    DEPENDS ${engine_def}
    COMMENT "Import library of gdi32's engine services"
    VERBATIM)
  add_custom_target(zrkv_windows_import_libs DEPENDS ${engine_lib})
  add_library(zrkv_gdi32_engine INTERFACE)
  target_link_libraries(zrkv_gdi32_engine INTERFACE ${engine_lib})
  add_dependencies(zrkv_gdi32_engine zrkv_windows_import_libs)
  list(INSERT ZRKV_WINDOWS_SYSTEM_LIBS 0 zrkv_gdi32_engine)
endif()
