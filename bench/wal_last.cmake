if(TARGET kh_db)
  kh_bench(wal_last wal_last.cpp kh_db kh_pruefung kh_testutil)
endif()
