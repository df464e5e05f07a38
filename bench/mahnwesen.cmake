if(TARGET kh_betriebe_mahnwesen)
  kh_bench(mahnwesen mahnwesen_bench.cpp kh_betriebe_stamm kh_betriebe_mahnwesen kh_pruefung)
endif()
