# The full subscription export of 10,000 subscriptions beside sqlite3 -csv
# of its subscription rows (bench/abo_export.sh).
if(TARGET kh_subscriptions AND TARGET kh_testutil)
  add_executable(abo_export_bench ${CMAKE_CURRENT_LIST_DIR}/abo_export.cpp)
  target_link_libraries(abo_export_bench PRIVATE kh_subscriptions kh_pruefung kh_testutil)
endif()
