# The Windows build: the package's modules linked by mingw-w64 as PE DLLs from the same sources,
# folders and export lists as the Linux build (configure with cmake/toolchain-*-w64-mingw32.cmake).
# Windows itself stands in for the platform layer: the target `zrkvwin` that every component links
# is here the system's headers (plus platform/windows/) and its import libraries. Tests,
# stand-ins, the host and the tools stay Linux programs and are not part of this build.
#
# `windows-modules` builds this processor's modules into ZRKV_WINDOWS_OUTPUT_DIR.

set(ZRKV_WINDOWS TRUE)
set(ZRKV_WINDOWS_OUTPUT_DIR ${CMAKE_BINARY_DIR}/modules CACHE PATH "Where the Windows modules are put")
file(MAKE_DIRECTORY ${ZRKV_WINDOWS_OUTPUT_DIR})

# The package's modules for this processor: target, or target=file where the 32-bit module has a
# file name of its own. The x86 build also compiles the dispatcher's records, whose 32-bit layouts
# its headers pin, though the dispatcher ships for x64 only.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ZRKV_WINDOWS_MODULES zrkv_graphics zrkv_ui zrkv_colour_cms_module zrdmn035 zrdva035 zrusb035 zrclb035)
  set(ZRKV_WINDOWS_EXTRA_TARGETS)
else()
  set(ZRKV_WINDOWS_MODULES zrdmn035=ZRDMN034.DLL zrusb035=ZRUSB030.DLL zrclb035=ZRCLB030.DLL)
  set(ZRKV_WINDOWS_EXTRA_TARGETS zrkv_devacc_dispatch)
endif()

# The Linux build's RelWithDebInfo code, without the debug information a shipped DLL leaves out.
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")

add_compile_definitions(UNICODE _UNICODE)
# No DLL of the C++ runtime, libgcc or winpthread: only system DLLs are imported.
add_link_options(-static -static-libgcc -static-libstdc++ -s LINKER:--subsystem,windows LINKER:--no-insert-timestamp)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The .def files list the exports by their plain names; the stdcall ones are found by their
  # decorated symbols and exported under the plain name, as Windows' own DLLs do.
  add_link_options(LINKER:--enable-stdcall-fixup)
endif()

include(ZrkvBuild)
# Test programs are Linux programs.
function(zrkv_add_test_suite name)
endfunction()

# The system: mingw-w64's headers and import libraries, platform/windows/ for the few headers it
# lacks, and import libraries of our own for the documented exports its libraries lack.
add_library(zrkvwin INTERFACE)
target_include_directories(zrkvwin INTERFACE ${CMAKE_SOURCE_DIR}/platform/windows)
include(ZrkvWindowsImports)
target_link_libraries(zrkvwin INTERFACE ${ZRKV_WINDOWS_SYSTEM_LIBS})

add_subdirectory(outside/include)
foreach(dir settings graphics ui colour/icc colour devacc/common devacc/usb devacc/dispatch monitor)
  add_subdirectory(${dir})
endforeach()

set(modules)
foreach(entry ${ZRKV_WINDOWS_MODULES})
  string(REGEX REPLACE "=.*" "" t "${entry}")
  list(APPEND modules ${t})
  # Linux linker options that PE has no use for.
  get_target_property(options ${t} LINK_OPTIONS)
  if(options)
    list(FILTER options EXCLUDE REGEX "Bsymbolic")
    set_target_properties(${t} PROPERTIES LINK_OPTIONS "${options}")
  endif()
endforeach()
add_custom_target(windows-modules DEPENDS ${modules} ${ZRKV_WINDOWS_EXTRA_TARGETS})
