if(TARGET kh_odswriter)
  kh_bench(ods ods_bench.cpp kh_odswriter)
endif()
