# The receipt export's ZIP download beside zip -r -6 of the same files
# (bench/belegexport_zip.sh).
if(TARGET kh_belegexport AND TARGET kh_testutil)
  add_executable(belegexport_zip ${CMAKE_CURRENT_LIST_DIR}/belegexport_zip.cpp)
  target_link_libraries(belegexport_zip PRIVATE kh_belegexport kh_pruefung kh_testutil)
endif()
