# The clients of bench/last.sh: writers and readers over HTTP against one or
# more app servers, and the checks of the database after the run.
if(TARGET kh_db)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LAST_CURL REQUIRED IMPORTED_TARGET libcurl)
  add_executable(last_treiber ${CMAKE_CURRENT_LIST_DIR}/last_treiber.cpp)
  target_link_libraries(last_treiber PRIVATE kh_betriebe_belege kh_finance kh_db kh_common PkgConfig::LAST_CURL)
endif()
