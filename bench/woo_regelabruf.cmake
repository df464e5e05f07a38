# A regular WooCommerce order pull with nothing new over a history of 1,000
# and 10,000 orders: requests per pull and time (goal: flat in the history).
if(TARGET kh_shop AND TARGET kh_testutil)
  kh_bench(woo_regelabruf woo_regelabruf.cpp kh_shop kh_testutil)
endif()
