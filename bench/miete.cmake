# The rental contract list and the overview figures at 10,000 contracts of
# three lines beside one grouped query of the same rows, and the collective
# billing of 1,000 contracts beside bare inserts of the same drafts, lines
# and settlement rows (bench/miete.sh).
if(TARGET kh_miete AND TARGET kh_testutil)
  add_executable(miete_bench ${CMAKE_CURRENT_LIST_DIR}/miete.cpp)
  target_link_libraries(miete_bench PRIVATE kh_miete kh_betriebe_belege kh_pruefung kh_testutil)
endif()
