# Backups: an archive of the database ("database") beside the anchors
# "sqlite3 .backup" plus "zip" (SQLite) and "mariadb-dump" (MariaDB), and
# its upload to vsftpd beside "curl -T", in the same run.
if(TARGET kh_backup)
  kh_bench(sicherung sicherung_bench.cpp kh_backup kh_pruefung kh_testutil)
endif()
