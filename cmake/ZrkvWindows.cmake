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
# The program that runs the x64 modules under Wine (scripts/windows-wine-check.sh).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_subdirectory(platform/windows/tests)
endif()

function(_zrkv_windows_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _zrkv_windows_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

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
# The x64 build compiles every product library too, linked into a module or not, so that it holds
# each product source to Windows' headers as it joins.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  _zrkv_windows_targets_below(${CMAKE_SOURCE_DIR} all_targets)
  foreach(t ${all_targets})
    get_target_property(type ${t} TYPE)
    get_target_property(sources ${t} SOURCES)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT sources MATCHES "(^|/|;)tests/")
      list(APPEND ZRKV_WINDOWS_EXTRA_TARGETS ${t})
    endif()
  endforeach()
endif()
add_custom_target(windows-modules DEPENDS ${modules} ${ZRKV_WINDOWS_EXTRA_TARGETS})

# What scripts/windows-check.sh holds each module to, one line a module: file name, machine, the
# .def file made from its export list, whether it has resources, and the package's modules it
# links against (the only imports besides system DLLs).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(machine x64)
else()
  set(machine x86)
endif()
set(manifest "")
foreach(t ${modules})
  get_target_property(file ${t} OUTPUT_NAME)
  get_target_property(source_dir ${t} BINARY_DIR)
  get_target_property(sources ${t} SOURCES)
  set(rc 0)
  if(sources MATCHES "\\.rsrc\\.o")
    set(rc 1)
  endif()
  get_target_property(libs ${t} LINK_LIBRARIES)
  set(peers)
  foreach(lib ${libs})
    if(lib IN_LIST modules)
      get_target_property(peer ${lib} OUTPUT_NAME)
      list(APPEND peers ${peer})
    endif()
  endforeach()
  list(JOIN peers "," peers)
  if(NOT peers)
    set(peers "-")
  endif()
  string(APPEND manifest "${file} ${machine} ${source_dir}/${t}.def ${rc} ${peers}\n")
endforeach()
file(WRITE ${ZRKV_WINDOWS_OUTPUT_DIR}/modules-${machine}.txt "${manifest}")
