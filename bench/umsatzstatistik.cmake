if(TARGET kh_betriebe_belege)
  kh_bench(umsatzstatistik umsatzstatistik_bench.cpp kh_betriebe_belege kh_pruefung)
endif()
