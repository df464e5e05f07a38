if(TARGET kh_backup)
  kh_fuzz(einstellungen_lesen_fuzz kh_backup)
endif()
