# The due reports of the shop feedback among many shop orders beside one
# set-based read of the same rows (bench/shop_rueckmeldung.sh).
if(TARGET kh_shop AND TARGET kh_testutil)
  add_executable(shop_rueckmeldung_bench ${CMAKE_CURRENT_LIST_DIR}/shop_rueckmeldung.cpp)
  target_link_libraries(shop_rueckmeldung_bench PRIVATE kh_shop kh_pruefung kh_testutil)
endif()
