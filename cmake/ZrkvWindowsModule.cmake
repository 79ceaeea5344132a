# zrkv_module() in the Windows build: the same call as on Linux makes a PE DLL. The export list
# the Linux version script is made from becomes the module's .def file, the module's .rc its
# .rsrc, and the C++ runtime is linked in statically, so the DLL needs only system DLLs.
#
# A module of the package (its target named in ZRKV_WINDOWS_MODULES) lands in
# ZRKV_WINDOWS_OUTPUT_DIR under the file name of this build's processor; every other module
# (test variants, stand-ins) keeps a folder of its own below its build folder, so that two modules
# of one file name never share an output, and is built only when asked for.

# _zrkv_windows_file_name(<target> <FILE> <out var>): the module's file name in this build.
function(_zrkv_windows_file_name target file out)
  set(name ${file})
  foreach(entry ${ZRKV_WINDOWS_MODULES})
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 t)
    if(t STREQUAL target)
      list(LENGTH pair n)
      if(n GREATER 1)
        list(GET pair 1 name)
      endif()
    endif()
  endforeach()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

function(zrkv_module target)
  cmake_parse_arguments(A "" "FILE;RC" "SOURCES;EXPORTS;LIBS;RC_DEPENDS" ${ARGN})
  if(NOT A_FILE OR NOT A_SOURCES)
    message(FATAL_ERROR "zrkv_module(${target}): FILE and SOURCES are required")
  endif()
  _zrkv_windows_file_name(${target} ${A_FILE} file)
  set(deliverable FALSE)
  foreach(entry ${ZRKV_WINDOWS_MODULES})
    if(entry MATCHES "^${target}(=|$)")
      set(deliverable TRUE)
    endif()
  endforeach()
  if(deliverable)
    set(out_dir ${ZRKV_WINDOWS_OUTPUT_DIR})
  else()
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  endif()

  add_library(${target} SHARED EXCLUDE_FROM_ALL ${A_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME ${file}
    RUNTIME_OUTPUT_DIRECTORY ${out_dir}
    # The import library of a module another one links against (ZRCLB035 for ZRDVA035).
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target}
    IMPORT_PREFIX "lib" IMPORT_SUFFIX ".a"
    ZRKV_MODULE_FILE ${out_dir}/${file})
  target_link_libraries(${target} PRIVATE zrkvwin ${A_LIBS})

  # DllMain is the image's entry point here, not an export.
  set(def "; Generated from the module's export list.\nLIBRARY \"${file}\"\nEXPORTS\n")
  foreach(sym ${A_EXPORTS})
    string(APPEND def "  ${sym}\n")
  endforeach()
  set(def_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  file(CONFIGURE OUTPUT ${def_file} CONTENT "${def}" @ONLY)
  target_sources(${target} PRIVATE ${def_file})

  if(A_RC)
    get_filename_component(rc_abs ${A_RC} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(rc_dir ${rc_abs} DIRECTORY)
    set(deps)
    foreach(d ${A_RC_DEPENDS})
      get_filename_component(d_abs ${d} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND deps ${d_abs})
    endforeach()
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${target}.rsrc.o)
    # The module's names in this build, as the Linux build gives them (ZrkvModule.cmake).
    get_filename_component(module_name ${file} NAME_WE)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_RC_COMPILER} --preprocessor=${CMAKE_C_COMPILER} --preprocessor-arg=-E
              --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
              --preprocessor-arg=-DZRKV_MODULE_NAME=${module_name} --preprocessor-arg=-DZRKV_MODULE_FILE=${file}
              -I ${rc_dir} -i ${rc_abs} -O coff -o ${obj}
      WORKING_DIRECTORY ${rc_dir}
      DEPENDS ${rc_abs} ${deps}
      COMMENT "Compiling resources ${A_RC}"
      VERBATIM)
    set_source_files_properties(${obj} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    target_sources(${target} PRIVATE ${obj})
  endif()
endfunction()
