if(TARGET kh_pdfgen)
  kh_fuzz(pdfgen_fuzz kh_pdfgen)
endif()
