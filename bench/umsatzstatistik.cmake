if(TARGET kh_betriebe)
  kh_bench(umsatzstatistik umsatzstatistik_bench.cpp kh_betriebe kh_pruefung)
endif()
