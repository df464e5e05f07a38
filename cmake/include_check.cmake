# cmake -DSOURCE=src -DPACKAGES=include_packages.cmake -DALLOWED=file
#       [-DEXTRA="file>header;..."] -P include_check.cmake
#
# Reads every #include "..." of the files below SOURCE and checks the edge
# it makes between two packages against what the build allows: the header's
# package must be the file's own one or one that the file's package links,
# directly or through others (DEPS and LIBS; a test file, *_test.cpp,
# *_test.h, *_testbasis.h or test*.h, also what its test binary links). A
# library file must besides keep to the layers and to the concept table of
# betriebe/ (cmake/layers.cmake). PACKAGES is the table that the configure step writes
# (kh_include_table() in kh.cmake): each package's folder and links.
#
# ALLOWED lists the edges tolerated for now, one a line:
#   including/file.h -> included/header.h : why
# An entry that no include uses any more is an error too, so that the list
# shrinks with the code. EXTRA adds includes that no file holds (for the
# tests of this check).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
include(${PACKAGES})

# The package folders, longest first, so that web/belege wins over web.
set(folders)
foreach(p IN LISTS KH_IC_PACKAGES)
  string(LENGTH "${KH_IC_DIR_${p}}" n)
  math(EXPR n "1000 + ${n}")
  list(APPEND folders "${n}|${KH_IC_DIR_${p}}|${p}")
endforeach()
list(SORT folders ORDER DESCENDING)

# package_of(PATH OUT): the package whose folder holds PATH (relative to
# SOURCE), or "" when none does.
function(package_of path out)
  foreach(entry IN LISTS folders)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 1 dir)
    list(GET parts 2 pkg)
    string(FIND "${path}" "${dir}/" at)
    if(at EQUAL 0)
      set(${out} ${pkg} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# closure(OUT START...): every package reachable from START over the links.
function(closure out)
  set(seen)
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo p)
    if(p IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${p})
    list(APPEND todo ${KH_IC_LINKS_${p}})
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

foreach(p IN LISTS KH_IC_PACKAGES)
  closure(lib_${p} ${p})
  closure(test_${p} ${p} ${KH_IC_TESTLINKS_${p}})
endforeach()

# The concepts of betriebe/ that a concept reaches over its table.
foreach(c IN LISTS KH_BETRIEBE_CONCEPTS)
  set(reach)
  set(todo ${KH_BETRIEBE_USES_${c}})
  while(todo)
    list(POP_FRONT todo u)
    if(NOT u IN_LIST reach)
      list(APPEND reach ${u})
      list(APPEND todo ${KH_BETRIEBE_USES_${u}})
    endif()
  endwhile()
  set(concepts_${c} ${reach})
endforeach()

# The edges tolerated for now.
set(tolerated)
if(ALLOWED AND EXISTS "${ALLOWED}")
  file(STRINGS "${ALLOWED}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT line MATCHES "^[ \t]*([^ \t]+)[ \t]+->[ \t]+([^ \t]+)[ \t]+:[ \t]*(.+)$")
      message(FATAL_ERROR "${ALLOWED}: Zeile ohne die Form \"datei -> header : Grund\": ${line}")
    endif()
    list(APPEND tolerated "${CMAKE_MATCH_1}>${CMAKE_MATCH_2}")
  endforeach()
endif()

file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/*.h ${SOURCE}/*.cpp)
list(SORT files)
set(edges)
foreach(f IN LISTS files)
  file(STRINGS ${SOURCE}/${f} incs REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(inc IN LISTS incs)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${inc}")
    list(APPEND edges "${f}>${header}")
  endforeach()
endforeach()
list(APPEND edges ${EXTRA})

set(faults)
set(used)
set(count 0)
foreach(edge IN LISTS edges)
  string(REPLACE ">" ";" parts "${edge}")
  list(GET parts 0 f)
  list(GET parts 1 header)
  if(NOT DEFINED pkg_${f})
    package_of(${f} pkg_${f})
  endif()
  if(NOT DEFINED pkg_${header})
    package_of(${header} pkg_${header})
  endif()
  set(own "${pkg_${f}}")
  set(other "${pkg_${header}}")
  if("${own}" STREQUAL "" OR "${other}" STREQUAL "" OR "${own}" STREQUAL "${other}")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  set(why)
  if(f MATCHES "(_test\\.cpp|_test\\.h|_testbasis\\.h|/test[^/]*\\.h)$")
    if(NOT other IN_LIST test_${own})
      set(why "der Test von ${own} linkt ${other} nicht")
    endif()
  elseif(NOT other IN_LIST lib_${own})
    set(why "${own} linkt ${other} nicht")
  else()
    kh_layer_rank(${own} own_rank)
    kh_layer_rank(${other} other_rank)
    if(other_rank GREATER own_rank)
      set(why "${other} liegt in einer höheren Schicht als ${own}")
    elseif(own MATCHES "^betriebe_(.+)$")
      set(own_concept ${CMAKE_MATCH_1})
      if(other MATCHES "^betriebe_(.+)$" AND NOT CMAKE_MATCH_1 IN_LIST concepts_${own_concept})
        set(why "der Begriff ${own_concept} darf ${CMAKE_MATCH_1} nicht nutzen")
      endif()
    endif()
  endif()
  if(why)
    if("${f}>${header}" IN_LIST tolerated)
      list(APPEND used "${f}>${header}")
    else()
      list(APPEND faults "  ${f} -> ${header} (${why})")
    endif()
  endif()
endforeach()

foreach(t IN LISTS tolerated)
  if(NOT t IN_LIST used)
    string(REPLACE ">" " -> " t "${t}")
    list(APPEND faults "  ${t} (veralteter Eintrag in ${ALLOWED}: kein solches Include mehr oder erlaubt)")
  endif()
endforeach()

if(faults)
  list(REMOVE_DUPLICATES faults)
  string(REPLACE ";" "\n" text "${faults}")
  message(FATAL_ERROR "Includes, die die Pakete nicht erlauben (cmake/layers.cmake, DEPS):\n${text}")
endif()
message("Includes erlaubt: ${count} zwischen Paketen")
