# The anchor of bench/buchhaltung.sh: the ledger pages' statements through
# the repositories, without HTTP.
if(TARGET kh_web_alle)
  add_executable(buchhaltung_anker ${CMAKE_CURRENT_LIST_DIR}/buchhaltung_anker.cpp)
  target_link_libraries(buchhaltung_anker PRIVATE kh_web_alle)
endif()
