# cmake -DSOURCE=src -DLIST=src/web/sql_rest.txt [-DSTAMP=file] -P web_sql_check.cmake
#
# The pages hold no SQL: every statement lives in the repository of its
# package, and a page calls it. This check reads every file below
# SOURCE/web (test files aside: *_test.cpp, *_test.h, *_testbasis.h) and
# fails on one that holds an SQL statement in a string literal or includes
# a header of the database layer (db/..., sqlite3.h, mysql.h, mariadb/...).
#
# LIST names the files that still include such a header (to pass a handle
# on), one path below SOURCE a line ("#" starts a comment); SQL fails in any
# file. A listed file that no longer includes one is an error too, so that
# the list only shrinks. STAMP, when given, is touched on success (the
# build runs the check only when a page file changed).
cmake_minimum_required(VERSION 3.25)

get_filename_component(SOURCE "${SOURCE}" ABSOLUTE)
if(NOT IS_DIRECTORY "${SOURCE}/web")
  message(FATAL_ERROR "web_sql_check: SOURCE (${SOURCE}) hat keinen Ordner web")
endif()

# A string literal that starts a statement; the keywords in capitals, as
# every statement of this code base writes them.
set(sql_re "\"[^\"]*(SELECT[ `(*]|INSERT INTO|UPDATE [`a-z_]+`? SET|DELETE FROM|REPLACE INTO|WITH (RECURSIVE )?[`a-z_]+ AS)")
set(include_re "^[ \t]*#[ \t]*include[ \t]*[<\"](db/[^\">]+|sqlite3\\.h|mysql\\.h|mariadb/[^\">]+)[\">]")

set(listed)
if(LIST)
  if(NOT EXISTS "${LIST}")
    message(FATAL_ERROR "web_sql_check: Liste ${LIST} fehlt")
  endif()
  file(STRINGS "${LIST}" lines)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    list(APPEND listed "${line}")
  endforeach()
endif()

file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/web/*.h ${SOURCE}/web/*.cpp)
list(SORT files)
set(faults)
set(with_sql)
set(with_include)
foreach(f IN LISTS files)
  if(f MATCHES "(_test\\.cpp|_test\\.h|_testbasis\\.h)$")
    continue()
  endif()
  file(READ ${SOURCE}/${f} content)
  string(REGEX MATCH "${sql_re}" sql "${content}")
  file(STRINGS ${SOURCE}/${f} include_lines REGEX "${include_re}")
  if(sql STREQUAL "" AND NOT include_lines)
    continue()
  endif()
  if(NOT sql STREQUAL "")
    list(APPEND with_sql ${f})
    # the literal up to the end of its line, as the message shows it; it
    # goes into a list, so without separators or brackets of its own
    string(FIND "${content}" "${sql}" at)
    string(SUBSTRING "${content}" ${at} 120 first)
    string(REGEX REPLACE "\n.*$" "" first "${first}")
    string(REGEX REPLACE "[][;]" " " first "${first}")
  else()
    list(GET include_lines 0 first)
  endif()
  if(include_lines)
    list(APPEND with_include ${f})
  endif()
  # SQL is never allowed any more; the list only holds pages that still pass
  # a database handle on.
  if(f IN_LIST listed AND sql STREQUAL "")
    continue()
  endif()
  string(STRIP "${first}" first)
  list(APPEND faults "  ${f}: ${first}")
endforeach()

foreach(f IN LISTS listed)
  if(NOT f IN_LIST with_include)
    list(APPEND faults "  ${f} (veralteter Eintrag in ${LIST}: die Datei enthält kein Datenbank-Include mehr)")
  endif()
endforeach()

if(faults)
  string(REPLACE ";" "\n" text "${faults}")
  message(FATAL_ERROR "SQL oder Datenbank-Include in einer Seite (gehört in das Repository des Pakets):\n${text}")
endif()
list(LENGTH with_sql n_sql)
list(LENGTH with_include n_include)
list(LENGTH listed n_listed)
message("Seiten ohne SQL: ${n_listed} Dateien noch in der Liste, ${n_sql} mit SQL, ${n_include} mit Datenbank-Include")
if(STAMP)
  file(TOUCH ${STAMP})
endif()
