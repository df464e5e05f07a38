# Bills of quantities: reading and storing a GAEB file of 20,000 positions
# beside xmllint's streaming check of the same file and the same rows as
# bare prepared inserts, and the bid (X84) of the stored bill beside the
# bare read of its rows.
if(TARGET kh_betriebe_gaeb)
  kh_bench(gaeb gaeb_bench.cpp kh_betriebe_gaeb kh_gaeb kh_pruefung kh_testutil)
endif()
