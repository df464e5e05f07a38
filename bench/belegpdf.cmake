if(TARGET kh_betriebe)
  kh_bench(belegpdf belegpdf_bench.cpp kh_betriebe kh_pdfgen kh_schriften)
endif()
