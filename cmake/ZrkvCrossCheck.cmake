# The Windows check: every product source compiled for syntax by mingw-w64's C++ compiler against
# mingw-w64's own Windows headers, plus platform/windows/ for the few it lacks. The sources'
# include folders are their targets' own, less everything under platform/ (the Linux stand-ins for
# the Windows headers); the definitions are their targets' own with UNICODE added. Nothing is linked
# and nothing runs.
#
# Each source is one build step with its own stamp and dependency file, so the build tool runs
# them in parallel and repeats only those whose source or headers changed.

# The POSIX thread model first: its C++ library has std::mutex and std::thread, as every Windows
# C++ library the package could be built with has; the win32 model of mingw-w64's GCC 12 has not.
find_program(ZRKV_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)

# Targets defined in dir and every folder below it.
function(_zrkv_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _zrkv_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# zrkv_add_cross_check(<product folders...>)
#
# Call it after every folder has joined the build. Sources are taken from every target, wherever
# it is defined, whose sources lie in the product folders outside their tests/.
function(zrkv_add_cross_check)
  set(stamps)
  set(seen)
  set(windows_headers ${CMAKE_SOURCE_DIR}/platform/windows)
  set(out_dir ${CMAKE_BINARY_DIR}/cross-check)
  list(JOIN ARGN "|" folders)
  _zrkv_targets_below(${CMAKE_SOURCE_DIR} all_targets)
  # A source is checked with the include folders of a product target, not of a test program that
  # compiles it too.
  set(product_targets)
  set(test_targets)
  foreach(t ${all_targets})
    get_target_property(sources ${t} SOURCES)
    if(sources MATCHES "/tests/")
      list(APPEND test_targets ${t})
    else()
      list(APPEND product_targets ${t})
    endif()
  endforeach()
  foreach(t ${product_targets} ${test_targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    get_target_property(source_dir ${t} SOURCE_DIR)
    set(includes "$<FILTER:$<TARGET_PROPERTY:${t},INCLUDE_DIRECTORIES>,EXCLUDE,^${CMAKE_SOURCE_DIR}/platform/>")
    set(defines "$<TARGET_PROPERTY:${t},COMPILE_DEFINITIONS>")
    foreach(s ${sources})
      if(s MATCHES "\\$<" OR NOT s MATCHES "\\.cpp$")
        continue()
      endif()
      get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${source_dir})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
      # Product code only: tests (and anything a test target borrows) stay Linux code.
      if(NOT rel MATCHES "^(${folders})/" OR rel MATCHES "/tests/")
        continue()
      endif()
      if(rel IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${rel})
      set(stamp ${out_dir}/${rel}.ok)
      get_filename_component(stamp_dir ${stamp} DIRECTORY)
      file(MAKE_DIRECTORY ${stamp_dir})
      add_custom_command(OUTPUT ${stamp}
        COMMAND ${ZRKV_MINGW_CXX} -std=c++20 -fsyntax-only -DUNICODE -D_UNICODE -Wall
                -MD -MF ${stamp}.d -MT ${stamp}
                -I${windows_headers}
                "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
                "$<$<BOOL:${defines}>:-D$<JOIN:${defines},;-D>>"
                ${abs}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${abs}
        DEPFILE ${stamp}.d
        COMMENT "Windows check ${rel}"
        COMMAND_EXPAND_LISTS
        VERBATIM)
      list(APPEND stamps ${stamp})
    endforeach()
  endforeach()
  list(LENGTH seen count)
  if(ZRKV_MINGW_CXX)
    add_custom_target(cross-check DEPENDS ${stamps}
      COMMENT "Windows check: ${count} product sources compile against mingw-w64's headers")
  else()
    add_custom_target(cross-check
      COMMAND ${CMAKE_COMMAND} -E echo "cross-check needs x86_64-w64-mingw32-g++: install g++-mingw-w64-x86-64"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
  endif()
endfunction()

# zrkv_product_warnings_as_errors(<product folders...>)
#
# -Werror on every target whose sources lie in the product folders outside their tests/ (tests,
# tools and stand-ins keep plain warnings).
function(zrkv_product_warnings_as_errors)
  list(JOIN ARGN "|" folders)
  _zrkv_targets_below(${CMAKE_SOURCE_DIR} all_targets)
  foreach(t ${all_targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(source_dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source_dir})
    get_target_property(sources ${t} SOURCES)
    if(NOT rel MATCHES "^(${folders})(/|$)" OR rel MATCHES "(^|/)tests(/|$)" OR sources MATCHES "(^|/|;)tests/")
      continue()
    endif()
    set_property(TARGET ${t} APPEND PROPERTY COMPILE_OPTIONS -Werror)
  endforeach()
endfunction()
