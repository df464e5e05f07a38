if(TARGET kh_webauthnx)
  kh_fuzz(webauthnx_cbor_fuzz kh_webauthnx)
endif()
