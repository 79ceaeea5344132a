# Window pictures are written as PNG.
find_package(PNG REQUIRED)
target_link_libraries(zrkvwin PRIVATE PNG::PNG)
