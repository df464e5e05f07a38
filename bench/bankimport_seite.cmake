# The anchor of bench/bankimport_seite.sh: one request's recorded
# statements replayed through the client library, without HTTP.
if(TARGET kh_db)
  add_executable(bankimport_seite_anker ${CMAKE_CURRENT_LIST_DIR}/bankimport_seite_anker.cpp)
  target_link_libraries(bankimport_seite_anker PRIVATE kh_db)
endif()
