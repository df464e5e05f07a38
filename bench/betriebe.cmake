if(TARGET kh_betriebe)
  kh_bench(betriebe betriebe_bench.cpp kh_betriebe kh_pruefung kh_testutil)
endif()
