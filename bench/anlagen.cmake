# Fixed assets: the yearly depreciation run over 10,000 assets on 1,000,000
# bookings beside the same rows as bare statements, and the open
# private-use months of ten logbook vehicles beside one grouped query.
if(TARGET kh_finance_anlagen AND TARGET kh_betriebe_vertraege AND TARGET kh_testutil)
  kh_bench(anlagen anlagen_bench.cpp kh_finance_anlagen kh_betriebe_vertraege kh_finance kh_pruefung kh_testutil)
endif()
