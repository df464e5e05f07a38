# Shop-system clients: order pulls of 20,000 orders from the fakes of the
# four shop systems (WooCommerce pages of 100, Gambio pages of 200,
# Shopware and Magento pages of 100 behind the order-number cursor), and
# the WooCommerce catalogue of 5,000 products with 3 variations each,
# beside curl fetching the same pages in the same run (goal: half its rate).
if(TARGET kh_shop)
  kh_bench(shopsysteme shopsysteme_bench.cpp kh_shop kh_testutil)
endif()
