# The data import: preview and commit of 10,000 customers and of 10,000
# articles with three variants beside bare prepared inserts of the same rows
# in one transaction; reading a 10,000-row ODS beside LibreOffice's CSV
# conversion of it.
if(TARGET kh_dataimport)
  kh_bench(datenimport datenimport_bench.cpp kh_dataimport kh_pruefung kh_testutil)
endif()
