# The server under bench/http_bench.sh (wrk against nginx).
if(TARGET kh_httpd)
  add_executable(httpd_bench_server ${CMAKE_CURRENT_LIST_DIR}/httpd_bench_server.cpp)
  target_link_libraries(httpd_bench_server PRIVATE kh_httpd)
endif()
