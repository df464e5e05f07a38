# The anchor of bench/eingangsseiten.sh: the incoming-invoice pages'
# statements through the repositories, without HTTP; it also writes the
# bench's upload files.
if(TARGET kh_web_alle AND TARGET kh_testutil)
  add_executable(eingangsseiten_anker ${CMAKE_CURRENT_LIST_DIR}/eingangsseiten_anker.cpp)
  target_link_libraries(eingangsseiten_anker PRIVATE kh_web_alle kh_erechnung kh_pdfa kh_pdfgen kh_schriften kh_testutil)
endif()
