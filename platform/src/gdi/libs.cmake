# The graphics engine draws TrueType glyphs with FreeType.
find_package(Freetype REQUIRED)
target_link_libraries(zrkvwin PRIVATE Freetype::Freetype)

# The engine's fuzzer and benchmarks reach its internal interfaces (realized fonts, strings,
# brushes and clips), as the platform's own tests do.
add_library(zrkv_engine_internals INTERFACE)
target_include_directories(zrkv_engine_internals INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src)
zrkv_program_libs(fuzz_engine_path zrkv_engine_internals)
zrkv_program_libs(bench_engine_draw zrkv_engine_internals)
zrkv_program_libs(bench_engine_output_cost zrkv_engine_internals)
zrkv_program_libs(fuzz_emf_spool zrkv_engine_internals)
