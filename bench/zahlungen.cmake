# The anchor of bench/zahlungen.sh: the SEPA administration's and the open
# items' statements through the repositories, without HTTP.
if(TARGET kh_web_alle)
  add_executable(zahlungen_anker ${CMAKE_CURRENT_LIST_DIR}/zahlungen_anker.cpp)
  target_link_libraries(zahlungen_anker PRIVATE kh_web_alle)
endif()
