# Shop-system clients: order pulls of 20,000 orders from the WooCommerce
# fake (pages of 100) and the Gambio fake bridge (pages of 200), and the
# WooCommerce catalogue of 5,000 products with 3 variations each, beside
# curl fetching the same pages in the same run (goal: half its rate).
if(TARGET kh_shop)
  kh_bench(shopsysteme shopsysteme_bench.cpp kh_shop kh_testutil)
endif()
