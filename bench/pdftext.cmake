# The reading of supplier PDFs and e-invoices beside poppler and xmllint
# (bench/pdftext.sh); a plain tool, not a Google Benchmark binary.
if(TARGET kh_betriebe_erkennung)
  add_executable(pdftext_messung pdftext_messung.cpp)
  target_link_libraries(pdftext_messung PRIVATE kh_betriebe_erkennung kh_erechnung kh_pdfa kh_pdfgen kh_schriften)
endif()
