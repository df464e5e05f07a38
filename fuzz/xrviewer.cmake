if(TARGET kh_xrviewer_parse)
  kh_fuzz(xrviewer_parse_fuzz kh_xrviewer_parse)
  kh_fuzz(xrviewer_xmlx_fuzz kh_xrviewer_xmlx)
endif()
