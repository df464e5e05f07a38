#!/usr/bin/env bash
# wrk against the calendar's week view /calendar/week and month view
# /calendar?view=month at N appointments with 3N employee assignments, on
# SQLite and MariaDB, beside the bare statements of the same page (the
# range query and the employees of its appointments, kalender_anker) and
# nginx serving our app.css, in one run. Every URL is checked first.
# Goal: each page at least half its bare rate.
#   bench/kalender_archiv.sh [seconds per run, default 10] [appointments, default 100000]
# KH_BENCH_ENGINES (default "sqlite mariadb").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
termine=${2:-100000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server kalender_anker kh_schema_archive
port_srv=18597
port_ngx=18598
bench_nginx_anker $port_ngx

# The week of 9 March 2026 and the grid of March 2026 (23.02. to 05.04.).
declare -A pfad=([woche]="/calendar/week?date=2026-03-09" [monat]="/calendar?view=month&year=2026&month=3")
declare -A von=([woche]=2026-03-09 [monat]=2026-02-22) bis=([woche]=2026-03-15 [monat]=2026-04-08)
export KH_BENCH_TERMINE=$termine
export KH_BENCH_START_VERSUCHE=3000
for engine in $engines; do
  bench_datenbank "$engine" 33408 || continue
  bench_server $port_srv 0 "${extra[@]}"
  bench_anker "$engine"
  echo "== $engine, $termine appointments, $((termine * 3)) assignments"
  for k in woche monat; do
    url="http://127.0.0.1:$port_srv${pfad[$k]}"
    bench_check "$k" "$url" 10000 20000000 "Termin [0-9]+" -H "User-Agent:" -H "Cookie: $cookie"
    seite=$(bench_rps 1 -H "Cookie: $cookie" "$url")
    read -r nrate zeilen <<< "$("$build/bench/kalender_anker" "${anker[@]}" "$secs" "${von[$k]}" "${bis[$k]}")"
    [ "$zeilen" -gt 0 ] || { echo "Anker $k ohne Termine"; exit 1; }
    awk -v k="$k" -v s="$seite" -v a="$nrate" -v z="$zeilen" -v n="$nginx_rate" 'BEGIN {
      printf "  %-6s %7.1f pages/s, bare range SQL %7.1f/s (%d appointments): page/bare %.2f (goal >= 0.5), page/nginx %.4f\n", k, s, a, z, s / a, s / n }'
  done
  kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
  if [ -n "${mdb:-}" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
  rm -f "$work"/bench.db*
done
