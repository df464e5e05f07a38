# The anchor of bench/offene_posten.sh: bare SQL over the bookings.
if(TARGET kh_db)
  add_executable(offene_posten_anker ${CMAKE_CURRENT_LIST_DIR}/offene_posten_anker.cpp)
  target_link_libraries(offene_posten_anker PRIVATE kh_db)
endif()
