if(TARGET kh_projects)
  kh_bench(projekte projekte_bench.cpp kh_projects kh_pruefung kh_testutil)
endif()
