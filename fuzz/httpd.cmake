if(TARGET kh_httpd)
  kh_fuzz(httpd_request_fuzz kh_httpd)
  kh_fuzz(httpd_multipart_fuzz kh_httpd)
endif()
