# cmake -DCASE=up|down|unknown|concept_up|concept_cycle|concept_down -P layers_test.cmake
# Runs the layer check on one dependency; CTest expects "up", "unknown",
# "concept_up" and "concept_cycle" (a concept table that points upwards) to
# stop with their message and "down" and "concept_down" to pass.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
if(CASE STREQUAL "up")
  kh_layer_check(users kh_web)
elseif(CASE STREQUAL "down")
  kh_layer_check(web_verwaltung kh_web kh_web_start kh_users kh_common Boost::json)
  message("erlaubt")
elseif(CASE STREQUAL "unknown")
  kh_layer_check(gibtsnicht kh_common)
elseif(CASE STREQUAL "concept_up")
  kh_layer_check(betriebe_stamm kh_betriebe_belege)
elseif(CASE STREQUAL "concept_cycle")
  set(KH_BETRIEBE_USES_stamm belege)
  kh_layer_check(betriebe_stamm kh_betriebe_belege)
elseif(CASE STREQUAL "concept_down")
  kh_layer_check(betriebe_belege kh_betriebe_stamm kh_betriebe_lager kh_finance)
  message("erlaubt")
endif()