# The bare SQLite anchor of bench/suche.sh: the customer search's own query
# through the C API.
if(TARGET kh_web_kunden)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SUCHE_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
  add_executable(suche_anker ${CMAKE_CURRENT_LIST_DIR}/suche_anker.cpp)
  target_link_libraries(suche_anker PRIVATE kh_web_kunden PkgConfig::SUCHE_SQLITE)
endif()

# The anchor of bench/artikelliste_kunde.sh: the bare statements behind one
# answer of the article list for a customer.
if(TARGET kh_web_kunden)
  add_executable(artikelliste_kunde_anker ${CMAKE_CURRENT_LIST_DIR}/artikelliste_kunde_anker.cpp)
  target_link_libraries(artikelliste_kunde_anker PRIVATE kh_web_kunden PkgConfig::SUCHE_SQLITE)
endif()
