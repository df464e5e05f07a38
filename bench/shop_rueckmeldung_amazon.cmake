# The Amazon order pull: 50 pages of 100 orders from the HTTPS fake of the
# Orders API, beside curl fetching the same pages with the same token in
# the same run (goal: half curl's rate).
if(TARGET kh_shop)
  kh_bench(shop_rueckmeldung_amazon shop_rueckmeldung_amazon.cpp kh_shop kh_testutil)
endif()
