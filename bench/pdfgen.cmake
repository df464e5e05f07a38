if(TARGET kh_pdfgen AND TARGET kh_betriebe_stamm)
  kh_bench(pdfgen pdfgen_bench.cpp kh_pdfgen kh_betriebe_stamm kh_schriften kh_testutil)
endif()
