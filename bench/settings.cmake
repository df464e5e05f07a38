if(TARGET kh_settings AND TARGET kh_pruefung)
  kh_bench(settings settings_bench.cpp kh_settings kh_pruefung)
endif()
