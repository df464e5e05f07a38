# Payroll: the month of 200 employees with 40,000 time rows beside one
# grouped query of the same rows.
if(TARGET kh_lohn AND TARGET kh_testutil)
  kh_bench(lohn lohn_bench.cpp kh_lohn kh_personal kh_pruefung kh_testutil)
endif()
