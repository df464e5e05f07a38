# The server under bench/web.sh: the web layer on a fresh SQLite database.
if(TARGET kh_web_alle AND TARGET kh_pruefung AND TARGET kh_testutil)
  add_executable(web_bench_server ${CMAKE_CURRENT_LIST_DIR}/web_bench_server.cpp)
  target_link_libraries(web_bench_server PRIVATE kh_web_alle kh_pruefung kh_testutil)
endif()
