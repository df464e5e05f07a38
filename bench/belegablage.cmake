# Receipts handed over to vsftpd beside curl -T (bench/belegablage.sh).
if(TARGET kh_belegexport AND TARGET kh_testutil)
  add_executable(belegablage_ftp ${CMAKE_CURRENT_LIST_DIR}/belegablage_ftp.cpp)
  target_link_libraries(belegablage_ftp PRIVATE kh_belegexport kh_pruefung kh_testutil)
endif()
