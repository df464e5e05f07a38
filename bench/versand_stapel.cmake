# The labels for ticked documents through the web route (the invoice
# list's "Paketscheine"): 1,000 documents in one request against the DHL
# fake, beside curl posting the same 1,000 bodies to it.
if(TARGET kh_web_versand AND TARGET kh_web_alle AND TARGET kh_testutil)
  kh_bench(versand_stapel versand_stapel.cpp kh_web_versand kh_web_alle kh_pruefung kh_testutil kh_settings GTest::gtest)
endif()
