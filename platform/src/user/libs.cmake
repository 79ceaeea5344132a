# Window pictures are written as PNG.
find_package(PNG REQUIRED)
target_link_libraries(zrkvwin PRIVATE PNG::PNG)

# The dialog-template fuzzer reaches the template reader and the resource image makers.
zrkv_program_libs(fuzz_dialog_template zrkv_engine_internals)
