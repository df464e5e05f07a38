# The audit export of a year beside zip -r -6 and sha256sum of the same
# files (bench/audit_export.sh).
if(TARGET kh_finance_audit AND TARGET kh_testutil)
  add_executable(audit_export_bench ${CMAKE_CURRENT_LIST_DIR}/audit_export.cpp)
  target_link_libraries(audit_export_bench PRIVATE kh_finance_audit kh_pruefung kh_testutil)
endif()
