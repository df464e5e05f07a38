# The anchor of bench/kalender_archiv.sh: the range query and the employees
# of the appointments of one calendar page, without HTTP.
if(TARGET kh_calendar)
  add_executable(kalender_anker ${CMAKE_CURRENT_LIST_DIR}/kalender_anker.cpp)
  target_link_libraries(kalender_anker PRIVATE kh_calendar)
endif()
