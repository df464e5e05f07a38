# cmake -DCASE=up|down|unknown -P layers_test.cmake
# Runs the layer check on one dependency; CTest expects "up" and "unknown"
# to stop with their message and "down" to pass.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
if(CASE STREQUAL "up")
  kh_layer_check(users kh_web)
elseif(CASE STREQUAL "down")
  kh_layer_check(web_verwaltung kh_web kh_web_start kh_users kh_common Boost::json)
  message("erlaubt")
elseif(CASE STREQUAL "unknown")
  kh_layer_check(gibtsnicht kh_common)
endif()
