if(TARGET kh_betriebe)
  kh_bench(kunden kunden_bench.cpp kh_betriebe kh_pruefung)
endif()
