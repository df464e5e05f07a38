#!/usr/bin/env bash
# wrk against the ledger pages with N bookings (default 1,000,000) of one
# business over three years, on SQLite and MariaDB, beside nginx serving our
# app.css and each page's own statements run through the repositories
# without HTTP (buchhaltung_anker), in one run: the journal /finance (first
# page, a search, the bank account filter), the account journal of the
# busiest account (bank 1200), the chart of accounts /finance/accounts, and
# the journal export of 100,000 rows (time of one download). Every URL is
# checked first.
#   bench/buchhaltung.sh [seconds per run, default 10] [bookings, default 1000000]
# KH_BENCH_ENGINES (default "sqlite mariadb").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
bookings=${2:-1000000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server buchhaltung_anker kh_schema_archive
port_srv=18597
port_ngx=18598
bench_nginx_anker $port_ngx

export KH_BENCH_BUCHUNGEN=$bookings
# Filling a million bookings takes minutes before the server signs in.
export KH_BENCH_START_VERSUCHE=${KH_BENCH_START_VERSUCHE:-9000}
for engine in $engines; do
  bench_datenbank "$engine" 33409 || continue
  bench_server $port_srv 0 "${extra[@]}"
  bank=$(sed -n 's/^Bank: //p' "$work/srv.out")
  bench_anker "$engine"
  echo "== $engine, $bookings bookings"
  # name | page | query of the page | anchor page
  while IFS='|' read -r k pfad abfrage ankerseite muss; do
    url="http://127.0.0.1:$port_srv$pfad?$abfrage"
    bench_check "$k" "$url" 5000 5000000 "$muss" -H "User-Agent:" -H "Cookie: $cookie"
    seite=$(bench_rps 1 -H "Cookie: $cookie" "$url")
    read -r nrate zeilen <<< "$("$build/bench/buchhaltung_anker" "${anker[@]}" "$secs" "$ankerseite" "$abfrage")"
    [ "$zeilen" -gt 0 ] || { echo "Anker $k: keine Zeilen"; exit 1; }
    awk -v k="$k" -v s="$seite" -v a="$nrate" -v z="$zeilen" -v n="$nginx_rate" 'BEGIN {
      printf "  %-14s %8.2f pages/s, bare statements %8.2f/s (%d rows): page/bare %.2f (goal >= 0.5), page/nginx %.4f\n", k, s, a, z, (a > 0 ? s / a : 0), s / n }'
  done <<LISTE
journal|/finance|date_from=2026-01-01&date_to=2026-12-31|journal|BU-1
suche|/finance|date_from=2024-01-01&date_to=2026-12-31&search=Auftrag%204711|journal|Auftrag 4711
bankkonto|/finance|date_from=2026-01-01&date_to=2026-12-31&account_id=$bank|journal|BU-1
kontenplan|/finance/accounts|tab=other|konten|Kontenplan
kontenblatt|/finance/account-journal|account_id=$bank|kontenblatt|Buchungsjournal
LISTE
  # The export of 100,000 rows: one download, its time and size.
  von=2024-01-01
  zeit=$(curl -s -o "$work/export.ods" -w '%{time_total}' -H "User-Agent:" -H "Cookie: $cookie" \
    "http://127.0.0.1:$port_srv/finance/journal/export?date_from=$von&date_to=2026-12-31&search=Buchung%201" || true)
  echo "  export         $(stat -c %s "$work/export.ods") bytes in ${zeit}s"
  kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
  if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
  rm -f "$work"/bench.db*
done
