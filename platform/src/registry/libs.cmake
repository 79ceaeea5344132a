# The registry's store is an SQLite database in the system root.
find_package(SQLite3 REQUIRED)
target_link_libraries(zrkvwin PRIVATE SQLite::SQLite3)
