if(TARGET kh_finance_sepa AND TARGET kh_finance_paypal)
  kh_bench(sepa sepa_bench.cpp kh_finance_sepa kh_finance_paypal kh_pruefung)
endif()
