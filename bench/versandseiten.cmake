# The shipping pages: the merged PDF of 500 labels beside qpdf --empty
# --pages of the same files, the ZIP of 500 labels beside zip, and the
# shipments tab at 100,000 shipments beside the list query alone.
if(TARGET kh_web_versand AND TARGET kh_testutil)
  kh_bench(versandseiten versandseiten_bench.cpp kh_web_versand kh_web_alle kh_pruefung kh_testutil kh_settings)
endif()
