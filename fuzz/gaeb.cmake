if(TARGET kh_gaeb)
  kh_fuzz(gaeb_lesen_fuzz kh_gaeb)
endif()
