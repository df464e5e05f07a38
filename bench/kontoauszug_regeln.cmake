# The remembered assignments of a statement run's lines: read for all lines
# at once against one look-up per line, beside the bare read of the lines.
if(TARGET kh_finance_bankimport)
  kh_bench(kontoauszug_regeln kontoauszug_regeln.cpp kh_finance_bankimport kh_finance kh_pruefung)
endif()
