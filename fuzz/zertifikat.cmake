if(TARGET kh_zertifikat)
  kh_fuzz(zertifikat_fuzz kh_zertifikat)
endif()
