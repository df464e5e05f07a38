# The anchor of bench/aufgaben_archiv.sh: the task list's and the archive's
# statements through their repositories.
if(TARGET kh_tasks AND TARGET kh_documents)
  add_executable(aufgaben_archiv_anker ${CMAKE_CURRENT_LIST_DIR}/aufgaben_archiv_anker.cpp)
  target_link_libraries(aufgaben_archiv_anker PRIVATE kh_tasks kh_documents)
endif()
