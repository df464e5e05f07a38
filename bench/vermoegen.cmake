# The net-worth statement over 10,000 assets and 1,000,000 stock movements
# beside one grouped sum of the movements.
if(TARGET kh_finance_anlagen)
  kh_bench(vermoegen vermoegen_bench.cpp kh_finance_anlagen kh_finance kh_pruefung kh_testutil)
endif()
