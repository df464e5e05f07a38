# The look-back of the regular order pull on Shopware, WooCommerce, Amazon
# and eBay over 1,000 and 10,000 orders changed in one moment: the requests
# and time of an idle pull, and of the pulls after that moment until every
# change is read (goal: an idle pull asks as little whatever the history;
# the look-back reads each change of the moment once).
if(TARGET kh_shop AND TARGET kh_testutil)
  kh_bench(shop_nachlese shop_nachlese.cpp kh_shop kh_testutil)
endif()
