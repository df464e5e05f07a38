# The subscription list at 100,000 subscriptions and DueSubscriptionIds
# beside their bare SQL, and an automatic run billing 10,000 periods beside
# the same rows as bare inserts (bench/abonnements.sh).
if(TARGET kh_subscriptions AND TARGET kh_testutil)
  add_executable(abonnements_bench ${CMAKE_CURRENT_LIST_DIR}/abonnements.cpp)
  target_link_libraries(abonnements_bench PRIVATE kh_subscriptions kh_betriebe_belege kh_pruefung kh_testutil)
endif()
