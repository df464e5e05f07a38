if(TARGET kh_finance)
  kh_bench(ledger ledger_bench.cpp kh_finance kh_korrektur kh_pruefung)
endif()
