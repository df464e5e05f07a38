# bench/steuer_seiten.sh: the statement recorder preloaded into the bench
# server and the anchor that replays one request's statements.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SPUR_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
add_library(sql_spur MODULE ${CMAKE_CURRENT_LIST_DIR}/sql_spur.c)
target_link_libraries(sql_spur PRIVATE PkgConfig::SPUR_SQLITE dl)
add_executable(steuer_seiten_anker ${CMAKE_CURRENT_LIST_DIR}/steuer_seiten_anker.cpp)
target_link_libraries(steuer_seiten_anker PRIVATE PkgConfig::SPUR_SQLITE)
