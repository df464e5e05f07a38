if(TARGET kh_betriebe)
  kh_bench(mahnwesen mahnwesen_bench.cpp kh_betriebe kh_pruefung)
endif()
