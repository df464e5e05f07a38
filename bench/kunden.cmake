if(TARGET kh_betriebe_kunden)
  kh_bench(kunden kunden_bench.cpp kh_betriebe_kunden kh_pruefung)
endif()
