if(TARGET kh_betriebe_eingang)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_EINGANG_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
  kh_bench(eingang eingang_bench.cpp kh_betriebe_eingang kh_betriebe_stamm kh_pruefung PkgConfig::BENCH_EINGANG_SQLITE)
endif()
# Ingesting XRechnung files beside xmllint; a plain tool.
if(TARGET kh_betriebe_eingang)
  add_executable(eingang_einlesen eingang_einlesen.cpp)
  target_link_libraries(eingang_einlesen PRIVATE kh_betriebe_eingang kh_betriebe_stamm kh_pruefung kh_erechnung)
endif()
# A mailbox run over POP3 from a private Dovecot beside curl reading the
# same messages on one connection; a plain tool.
if(TARGET kh_betriebe_eingang AND TARGET kh_testutil)
  add_executable(postfach_abruf postfach_abruf.cpp)
  target_link_libraries(postfach_abruf PRIVATE kh_betriebe_eingang kh_betriebe_stamm kh_pruefung kh_testutil kh_erechnung)
endif()
