# The anchor of bench/mahnvorschlag.sh: the proposal tab's statements
# through the repositories, without HTTP.
if(TARGET kh_web_alle)
  add_executable(mahnvorschlag_anker ${CMAKE_CURRENT_LIST_DIR}/mahnvorschlag_anker.cpp)
  target_link_libraries(mahnvorschlag_anker PRIVATE kh_web_alle)
endif()
