# cmake -DCASE=name -DSOURCE=src -DLIST=file -DWORK=dir -P web_sql_check_test.cmake
#
# Runs web_sql_check.cmake on the tree (CASE stand) or on a copy of its
# page files in WORK with one fault added, and prints what it says.
cmake_minimum_required(VERSION 3.25)

set(source ${SOURCE})
set(list ${LIST})
if(NOT CASE STREQUAL "stand")
  file(REMOVE_RECURSE ${WORK})
  file(COPY ${SOURCE}/web DESTINATION ${WORK} FILES_MATCHING PATTERN "*.cpp" PATTERN "*.h")
  set(source ${WORK})
  if(CASE STREQUAL "neue_seite")
    file(WRITE ${WORK}/web/neue_seite.cpp
         "#include \"web/server.h\"\n\nnamespace kh::web {\nvoid neueSeite(Server& s) {\n"
         "  s.DB.query(\"SELECT `id` FROM `betriebe` ORDER BY `id`\");\n}\n}  // namespace kh::web\n")
  elseif(CASE STREQUAL "include")
    file(READ ${WORK}/web/tabs.cpp text)
    file(WRITE ${WORK}/web/tabs.cpp "#include \"db/db.h\"\n${text}")
  elseif(CASE STREQUAL "gelistet")
    # a page listed for its include gains a statement: still refused
    file(READ ${WORK}/web/server.h text)
    file(WRITE ${WORK}/web/server.h "${text}\ninline const char* kAbfrage = \"SELECT `id` FROM `betriebe`\";\n")
  elseif(CASE STREQUAL "veraltet")
    set(list ${WORK}/sql_rest.txt)
    file(READ ${LIST} text)
    file(WRITE ${list} "${text}web/tabs.cpp\n")
  else()
    message(FATAL_ERROR "unbekannter Fall ${CASE}")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DLIST=${list} -P ${CMAKE_CURRENT_LIST_DIR}/web_sql_check.cmake
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT CASE STREQUAL "stand" AND rc EQUAL 0)
  message(FATAL_ERROR "Die Prüfung hat den Fehler von ${CASE} nicht gefunden")
endif()
if(CASE STREQUAL "stand" AND NOT rc EQUAL 0)
  message(FATAL_ERROR "Die Prüfung schlägt auf dem Stand fehl")
endif()
if(NOT CASE STREQUAL "stand")
  file(REMOVE_RECURSE ${WORK})
endif()
