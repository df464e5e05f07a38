# The year's export for the tax advisor (bench/steuerberater.sh).
if(TARGET kh_steuerberater)
  add_executable(steuerberater_export ${CMAKE_CURRENT_LIST_DIR}/steuerberater_export.cpp)
  target_link_libraries(steuerberater_export PRIVATE kh_steuerberater kh_pruefung)
endif()
