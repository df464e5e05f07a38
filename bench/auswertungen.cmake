# The anchor of bench/auswertungen.sh: the report pages' statements through
# the functions they call, without HTTP.
if(TARGET kh_web_alle)
  add_executable(auswertungen_anker ${CMAKE_CURRENT_LIST_DIR}/auswertungen_anker.cpp)
  target_link_libraries(auswertungen_anker PRIVATE kh_web_alle)
endif()
