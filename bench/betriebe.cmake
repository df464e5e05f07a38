if(TARGET kh_betriebe_stamm)
  kh_bench(betriebe betriebe_bench.cpp kh_betriebe_stamm kh_pruefung kh_testutil)
endif()
