# The shop order import of N orders of three lines (new customers) beside
# bare inserts of the same customers, order rows, drafts and lines, and the
# catalogue import of M products with three variants beside bare inserts of
# the same products, variants and mappings (bench/shop.sh; goal: within
# three times the anchor).
if(TARGET kh_shop AND TARGET kh_testutil)
  add_executable(shop_bench ${CMAKE_CURRENT_LIST_DIR}/shop.cpp)
  target_link_libraries(shop_bench PRIVATE kh_shop kh_betriebe_belege kh_betriebe_kunden kh_pruefung kh_testutil)
endif()
