if(TARGET kh_vat AND TARGET kh_liquiditaet)
  kh_bench(steuer steuer_bench.cpp kh_vat kh_liquiditaet kh_pruefung kh_testutil)
endif()
