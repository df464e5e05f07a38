if(TARGET kh_tmpl)
  kh_fuzz(tmpl_fuzz kh_tmpl)
endif()
