# Modules: every deliverable is a shared object named exactly as its Windows module, and the
# resource-only modules are real PE DLLs. The rules for both are stated here once.
#
# Every module lands in ${CMAKE_BINARY_DIR}/modules/ so that an installer can copy the directory
# into a system root.
#
# Resources of an ELF module: the .rc is compiled to a .res blob, which is added to the linked file
# as the non-allocated section ".rsrc_res" (objcopy --add-section). The loader reads that section
# from the file through the section table, so it works the same for a module that is loaded to
# run and for one opened only as a data file (no code of it runs then), and survives strip.

set(ZRKV_MODULE_DIR ${CMAKE_BINARY_DIR}/modules)
file(MAKE_DIRECTORY ${ZRKV_MODULE_DIR})

find_program(ZRKV_WINDRES x86_64-w64-mingw32-windres)
find_program(ZRKV_MINGW_LD x86_64-w64-mingw32-ld)
find_program(ZRKV_OBJCOPY NAMES objcopy llvm-objcopy)

function(_zrkv_require_tool var what)
  if(NOT ${var})
    message(FATAL_ERROR "${what} is needed to build resources: install binutils-mingw-w64-x86-64")
  endif()
endfunction()

# _zrkv_compile_rc(<rc> <format: res|coff> <output> [DEPENDS ...] [DEFINES <NAME=value>...])
# Preprocesses with the build's own C compiler (the mingw compiler is not needed) and compiles
# with windres. Files the script names (bitmaps, icons) are found next to it.
function(_zrkv_compile_rc rc format output)
  cmake_parse_arguments(A "" "" "DEPENDS;DEFINES" ${ARGN})
  _zrkv_require_tool(ZRKV_WINDRES "x86_64-w64-mingw32-windres")
  get_filename_component(rc_abs ${rc} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(rc_dir ${rc_abs} DIRECTORY)
  set(deps)
  foreach(d ${A_DEPENDS})
    get_filename_component(d_abs ${d} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND deps ${d_abs})
  endforeach()
  set(defines)
  foreach(d ${A_DEFINES})
    list(APPEND defines --preprocessor-arg=-D${d})
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND ${ZRKV_WINDRES} --preprocessor=${CMAKE_C_COMPILER} --preprocessor-arg=-E
            --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED ${defines}
            -I ${rc_dir}
            -i ${rc_abs} -O ${format} -o ${output}
    WORKING_DIRECTORY ${rc_dir}
    DEPENDS ${rc_abs} ${deps}
    COMMENT "Compiling resources ${rc}"
    VERBATIM)
endfunction()

# zrkv_module(<target> FILE <module file name> SOURCES <files...> EXPORTS <symbols...>
#             [LIBS <targets...>] [RC <file.rc>] [RC_DEPENDS <files...>])
#
# A shared object linked against the platform layer whose file name is exactly FILE. A version
# script made from EXPORTS (plus DllMain) keeps every other symbol local, so two modules that
# compile the same static library keep their own copies of its globals. The RC script is
# preprocessed with ZRKV_MODULE_NAME (FILE without its extension) and ZRKV_MODULE_FILE (FILE)
# defined, so that one script serves each build of a module under its own name. In the Windows build
# (ZrkvWindows.cmake) the same call makes a PE DLL whose .def file is made from the same EXPORTS.
function(zrkv_module target)
  cmake_parse_arguments(A "" "FILE;RC" "SOURCES;EXPORTS;LIBS;RC_DEPENDS" ${ARGN})
  if(NOT A_FILE OR NOT A_SOURCES)
    message(FATAL_ERROR "zrkv_module(${target}): FILE and SOURCES are required")
  endif()
  add_library(${target} SHARED ${A_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME ${A_FILE}
    LIBRARY_OUTPUT_DIRECTORY ${ZRKV_MODULE_DIR}
    # Modules that link against each other find their peers beside them.
    BUILD_RPATH "\$ORIGIN"
    ZRKV_MODULE_FILE ${ZRKV_MODULE_DIR}/${A_FILE})
  target_link_libraries(${target} PRIVATE zrkvwin ${A_LIBS})
  set_property(GLOBAL APPEND PROPERTY ZRKV_MODULE_TARGETS ${target})

  set(script "{\n  global:\n    DllMain;\n")
  foreach(sym ${A_EXPORTS})
    string(APPEND script "    ${sym};\n")
  endforeach()
  string(APPEND script "  local:\n    *;\n};\n")
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "${script}" @ONLY)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})

  if(A_RC)
    _zrkv_require_tool(ZRKV_OBJCOPY "objcopy")
    set(res ${CMAKE_CURRENT_BINARY_DIR}/${target}.res)
    get_filename_component(module_name ${A_FILE} NAME_WE)
    _zrkv_compile_rc(${A_RC} res ${res} DEPENDS ${A_RC_DEPENDS}
                     DEFINES ZRKV_MODULE_NAME=${module_name} ZRKV_MODULE_FILE=${A_FILE})
    add_custom_target(${target}_resources DEPENDS ${res})
    add_dependencies(${target} ${target}_resources)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${res})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${ZRKV_OBJCOPY} --add-section .rsrc_res=${res}
              --set-section-flags .rsrc_res=contents,readonly $<TARGET_FILE:${target}>
      COMMENT "Embedding resources in ${A_FILE}"
      VERBATIM)
  endif()
endfunction()

# zrkv_resource_dll(<target> FILE <module file name> RC <file.rc> [DEPENDS <files...>])
#
# A resource-only PE DLL (no code, no entry point) linked by the mingw linker, named exactly FILE.
# The target's ZRKV_MODULE_FILE property holds the built file's path.
function(zrkv_resource_dll target)
  cmake_parse_arguments(A "" "FILE;RC" "DEPENDS" ${ARGN})
  if(NOT A_FILE OR NOT A_RC)
    message(FATAL_ERROR "zrkv_resource_dll(${target}): FILE and RC are required")
  endif()
  _zrkv_require_tool(ZRKV_MINGW_LD "x86_64-w64-mingw32-ld")
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/${target}.res.o)
  set(out ${ZRKV_MODULE_DIR}/${A_FILE})
  _zrkv_compile_rc(${A_RC} coff ${obj} DEPENDS ${A_DEPENDS})
  add_custom_command(OUTPUT ${out}
    COMMAND ${ZRKV_MINGW_LD} --dll -e 0 --subsystem windows -s --no-insert-timestamp
            -o ${out} ${obj}
    DEPENDS ${obj}
    COMMENT "Linking resource module ${A_FILE}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
  set_property(GLOBAL APPEND PROPERTY ZRKV_MODULE_TARGETS ${target})
  set_target_properties(${target} PROPERTIES ZRKV_MODULE_FILE ${out})
endfunction()

# zrkv_add_package_target(<name>)
#
# One target that builds every module an installation copies out of ${ZRKV_MODULE_DIR} (the
# build's test fixtures share that folder and are left out), so that installing and printing needs
# no test or benchmark built. Call it after every folder has joined the build.
function(zrkv_add_package_target name)
  _zrkv_targets_below(${CMAKE_SOURCE_DIR} all_targets)
  set(parts)
  foreach(t ${all_targets})
    get_target_property(file ${t} ZRKV_MODULE_FILE)
    if(NOT file)
      continue()
    endif()
    get_filename_component(dir ${file} DIRECTORY)
    if(NOT dir STREQUAL ZRKV_MODULE_DIR)
      continue()  # a test build of a module kept in a folder of its own
    endif()
    get_filename_component(base ${file} NAME)
    string(TOUPPER ${base} base)
    if(base MATCHES "TEST" OR base MATCHES "^(ZRKVT|ZRGDT)")
      continue()
    endif()
    list(APPEND parts ${t})
  endforeach()
  add_custom_target(${name})
  if(parts)
    add_dependencies(${name} ${parts})
  endif()
endfunction()

if(ZRKV_WINDOWS)
  include(ZrkvWindowsModule)
endif()
