# Settings transfer: the import of a file with 20 businesses, 5,000
# accounts, 2,000 rules and 500 mail texts beside bare prepared inserts of
# the same rows in one transaction; the export beside xmllint of the file.
if(TARGET kh_backup)
  kh_bench(einstellungen einstellungen_bench.cpp kh_backup kh_pruefung kh_testutil)
endif()
