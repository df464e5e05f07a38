# Records the commit being built (revision and commit time in UTC) in a
# small generated source file; rewritten only when the commit changes, so
# that a build without a new commit recompiles nothing.
set(rev "")
set(zeit "")
if(GIT)
  execute_process(COMMAND ${GIT} -C ${QUELLE} rev-parse HEAD
    OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
        ${GIT} -C ${QUELLE} log -1 --format=%cd --date=format-local:%Y-%m-%dT%H:%M:%SZ
      OUTPUT_VARIABLE zeit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  else()
    set(rev "")
  endif()
endif()
string(REGEX REPLACE "[^0-9a-f]" "" rev "${rev}")
string(REGEX REPLACE "[^0-9TZ:-]" "" zeit "${zeit}")
set(inhalt "// Generated at build time by buildinfo.cmake.\nnamespace kh::sysinfo {\nextern const char* const kRevision;\nextern const char* const kErstellt;\nconst char* const kRevision = \"${rev}\";\nconst char* const kErstellt = \"${zeit}\";\n}  // namespace kh::sysinfo\n")
set(alt "")
if(EXISTS ${ZIEL})
  file(READ ${ZIEL} alt)
endif()
if(NOT alt STREQUAL inhalt)
  file(WRITE ${ZIEL} "${inhalt}")
endif()
