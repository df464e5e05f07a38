# The anchor of bench/lohnseiten.sh: the payroll pages' bare statements.
if(TARGET kh_db)
  add_executable(lohnseiten_anker ${CMAKE_CURRENT_LIST_DIR}/lohnseiten_anker.cpp)
  target_link_libraries(lohnseiten_anker PRIVATE kh_db)
endif()
