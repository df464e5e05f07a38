# The bare statements of the newsletter recipient count, for bench/newsletter.sh.
if(TARGET kh_newsletter)
  add_executable(newsletter_sql_bench ${CMAKE_CURRENT_LIST_DIR}/newsletter_sql_bench.cpp)
  target_link_libraries(newsletter_sql_bench PRIVATE kh_newsletter)
endif()
