# The anchor of the GAEB part of bench/aufgaben_gaeb.sh: the bare SQL of a
# bill's view and of its price post.
if(TARGET kh_web_alle)
  add_executable(gaeb_seiten_anker ${CMAKE_CURRENT_LIST_DIR}/gaeb_seiten_anker.cpp)
  target_link_libraries(gaeb_seiten_anker PRIVATE kh_db)
endif()
