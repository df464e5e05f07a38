# The anchor of bench/rechnungsliste.sh: the invoice list's statements
# through the repository, without HTTP.
if(TARGET kh_web_alle)
  add_executable(rechnungsliste_anker ${CMAKE_CURRENT_LIST_DIR}/rechnungsliste_anker.cpp)
  target_link_libraries(rechnungsliste_anker PRIVATE kh_web_alle)
endif()
