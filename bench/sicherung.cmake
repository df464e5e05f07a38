# Backups: an archive of the database ("database", SQLite) beside the anchor
# "sqlite3 .backup" of the same file plus "zip", in the same run.
if(TARGET kh_backup)
  kh_bench(sicherung sicherung_bench.cpp kh_backup kh_pruefung kh_testutil)
endif()
