if(TARGET kh_bilder)
  kh_fuzz(bilder_fuzz kh_bilder)
endif()
