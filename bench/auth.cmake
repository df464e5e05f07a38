if(TARGET kh_auth)
  kh_bench(auth auth_bench.cpp kh_auth kh_pruefung)
endif()
