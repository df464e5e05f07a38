pkg_check_modules(BENCH_PUGIXML REQUIRED IMPORTED_TARGET pugixml)
kh_bench(erechnung erechnung_bench.cpp kh_erechnung PkgConfig::BENCH_PUGIXML)
