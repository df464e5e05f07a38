#!/usr/bin/env bash
# Page latency during a backup: web_bench_server over a SQLite database
# filled with KH_BENCH_MB megabytes (default 1024) of text beside its
# customers, the customer list at one connection for `secs` seconds before
# and while bench_sicherung builds the profile archive of the same file
# (p50 and p99 of both), then bench_sicherung's own comparisons (archive
# beside sqlite3 .backup + zip, MariaDB beside mariadb-dump with
# KH_TEST_MARIADB, upload to vsftpd beside curl -T; root for vsftpd).
#   bench/sicherung.sh [seconds of each latency run, default 20]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KH_BENCH_BUILD:-$root/build-bench}
secs=${1:-20}
mb=${KH_BENCH_MB:-1024}
source "$root/bench/lib.sh"
bench_bauen -j4 --target web_bench_server bench_sicherung kh_schema_archive
sqlite3 "$work/bench.db" < "$build/schema/stage/sqlite/000_install_full.sql" >/dev/null
# Text that compresses about half (hexadecimal of random bytes).
sqlite3 "$work/bench.db" "CREATE TABLE bench_fuellung (id INTEGER PRIMARY KEY, text TEXT NOT NULL);
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $((mb * 262144 / 1024)))
  INSERT INTO bench_fuellung (text) SELECT hex(randomblob(2000)) FROM n;"
echo "Datenbank: $(($(stat -c %s "$work/bench.db") / 1048576)) MB"
port=18593
# The session is bound to the User-Agent it signed in with.
export KH_BENCH_UA="KontorBench/1"
bench_server $port 1000
url="http://127.0.0.1:$port/betriebe/customers"
bench_check "Kundenliste" "$url" 1000 100000000 "<tr" -H "User-Agent: $KH_BENCH_UA" -H "Cookie: $cookie"
read -r rps p50 p99 <<< "$(bench_wrk 1 -H "User-Agent: $KH_BENCH_UA" -H "Cookie: $cookie" "$url")"
echo "Kundenliste ohne Sicherung: $rps Seiten/s, p50 $p50, p99 $p99"
KH_BENCH_SICHERUNG_DB="$work/bench.db" "$build/bench/bench_sicherung" --benchmark_filter='^BM_Profilarchiv/' \
  > "$work/sicherung.log" 2>&1 &
sicherung=$!
sleep 2
read -r rps p50 p99 <<< "$(bench_wrk 1 -H "User-Agent: $KH_BENCH_UA" -H "Cookie: $cookie" "$url")"
kill -0 "$sicherung" 2>/dev/null && laeuft="lief noch" || laeuft="war schon fertig"
echo "Kundenliste während der Sicherung: $rps Seiten/s, p50 $p50, p99 $p99 (die Sicherung $laeuft)"
wait "$sicherung"
grep 'BM_Profilarchiv' "$work/sicherung.log"
"$build/bench/bench_sicherung"
