# The return's input side and DATEV's incoming batch from the postings,
# beside bare SQL reading the same postings (bench_vorsteuer).
if(TARGET kh_vat AND TARGET kh_steuerberater)
  kh_bench(vorsteuer vorsteuer_bench.cpp kh_vat kh_steuerberater kh_pruefung kh_testutil)
endif()
