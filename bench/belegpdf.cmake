if(TARGET kh_betriebe_ausgabe)
  kh_bench(belegpdf belegpdf_bench.cpp kh_betriebe_stamm kh_betriebe_belege kh_betriebe_ausgabe kh_pdfgen kh_schriften)
endif()
