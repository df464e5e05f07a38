if(TARGET kh_listenexport)
  kh_bench(exporte exporte_bench.cpp kh_listenexport kh_pruefung kh_testutil)
endif()
