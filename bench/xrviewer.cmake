# The e-invoice reader on large CII files, a ZUGFeRD PDF and the hostile
# repeated-ID CII (bench/xrviewer.sh measures it beside xmllint and qpdf).
if(TARGET kh_xrviewer_parse)
  add_executable(xrviewer_lesen ${CMAKE_CURRENT_SOURCE_DIR}/xrviewer_lesen.cpp)
  target_link_libraries(xrviewer_lesen PRIVATE kh_xrviewer_parse)
endif()
