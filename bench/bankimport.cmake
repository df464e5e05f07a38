# Bank statements: reading a camt.053 of 100,000 entries beside xmllint
# --stream, importing it into an account of 100,000 lines beside the bare
# statements, and rule look-ups at 10,000 rules beside their bare query.
if(TARGET kh_finance_bankimport)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_BANKIMPORT_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
  kh_bench(bankimport bankimport_bench.cpp kh_finance_bankimport kh_finance kh_pruefung
           PkgConfig::BENCH_BANKIMPORT_SQLITE)
endif()
