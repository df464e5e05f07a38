# The anchor of bench/projektseiten.sh: the project pages' statements
# through their repositories, and the billing of 500 entries as bare SQL.
if(TARGET kh_projects AND TARGET kh_betriebe_artikel AND TARGET kh_personal)
  add_executable(projektseiten_anker ${CMAKE_CURRENT_LIST_DIR}/projektseiten_anker.cpp)
  target_link_libraries(projektseiten_anker PRIVATE kh_projects kh_betriebe_artikel kh_betriebe_stamm kh_personal)
endif()
