# The fill of bench/offene_posten.sh, built in a checkout of an earlier
# version (the script copies this file and its source into that bench
# folder, whose list picks up every *.cmake).
if(TARGET kh_web_alle AND TARGET kh_pruefung)
  add_executable(offene_posten_fuellen ${CMAKE_CURRENT_LIST_DIR}/offene_posten_fuellen.cpp)
  target_link_libraries(offene_posten_fuellen PRIVATE kh_web_alle kh_pruefung)
endif()
