# One document group on both sides beside 1k/10k/100k invoices of each.
if(TARGET kh_betriebe_eingang AND TARGET kh_betriebe_belege AND TARGET kh_testutil)
  kh_bench(gruppen gruppen_bench.cpp kh_betriebe_eingang kh_betriebe_belege kh_betriebe_stamm kh_pruefung kh_erechnung kh_testutil)
endif()
