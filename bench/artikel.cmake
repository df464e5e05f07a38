if(TARGET kh_betriebe_lager)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
  kh_bench(artikel artikel_bench.cpp kh_betriebe_artikel kh_betriebe_lager kh_pruefung PkgConfig::BENCH_SQLITE)
endif()

# The bare SQLite anchor of bench/artikelliste.sh: count and one page of the
# article list through the C API.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ARTIKELLISTE_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
add_executable(artikelliste_anker ${CMAKE_CURRENT_LIST_DIR}/artikelliste_anker.cpp)
target_link_libraries(artikelliste_anker PRIVATE PkgConfig::ARTIKELLISTE_SQLITE)
