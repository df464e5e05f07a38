#!/usr/bin/env bash
# wrk against the week page /projects/zeit/woche, the payroll month
# /projects/lohn and the hours export /projects/zeit/export.ods of March 2026
# for N employees with 200 time rows each, on SQLite and MariaDB, beside
# nginx serving our app.css and the pages' bare statements without
# repositories or HTTP (lohnseiten_anker), in one run. Every URL is checked
# first; goal: a page at least a third of the rate of its statements.
#   bench/lohnseiten.sh [seconds per run, default 10] [employees, default 200]
# KH_BENCH_ENGINES (default "sqlite mariadb"); KH_BENCH_PORT (default 18621,
# nginx on the next port) for a machine where another run holds these ports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
leute=${2:-200}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server lohnseiten_anker kh_schema_archive
port_srv=${KH_BENCH_PORT:-18621}
port_ngx=$((port_srv + 1))
bench_nginx_anker $port_ngx

# On a fresh database the first business and its first employee have id 1.
declare -A pfad=([woche]="/projects/zeit/woche?mitarbeiter=1&woche=2026-03-09"
                 [lohn]="/projects/lohn?betrieb=1&monat=2026-03"
                 [export]="/projects/zeit/export.ods?von=2026-03-01&bis=2026-03-31")
declare -A muster=([woche]="Person 1<" [lohn]="Person $leute<" [export]="content.xml")
declare -A groesse=([woche]=5000 [lohn]=20000 [export]=20000)
export KH_BENCH_LOHN=$leute
for engine in $engines; do
  extra=()
  anker=(sqlite "$work/bench.db")
  if [ "$engine" = mariadb ]; then
    command -v mariadbd >/dev/null || { echo "mariadb: mariadbd fehlt, übersprungen"; continue; }
    mdb="$work/mariadb"
    line=$(bash "$root/scripts/mariadb-test-server.sh" start "$mdb" 33413)
    extra=(mariadb "${line#KH_TEST_MARIADB=}")
  fi
  bench_server $port_srv 1 "${extra[@]}"
  if [ "$engine" = mariadb ]; then anker=(mariadb "${line#KH_TEST_MARIADB=}:$(sed -n 's/^Datenbank: //p' "$work/srv.out")"); fi
  echo "== $engine, $leute employees with $((leute * 200)) time rows in March 2026"
  for k in woche lohn export; do
    url="http://127.0.0.1:$port_srv${pfad[$k]}"
    bench_check "$k" "$url" "${groesse[$k]}" 100000000 "${muster[$k]}" -H "User-Agent:" -H "Cookie: $cookie"
    seite=$(bench_rps 1 -H "Cookie: $cookie" "$url")
    read -r nrate zeilen <<< "$("$build/bench/lohnseiten_anker" "${anker[@]}" "$secs" "$k")"
    [ "$zeilen" -gt 0 ] || { echo "Anker $k: keine Zeilen"; exit 1; }
    awk -v k="$k" -v s="$seite" -v a="$nrate" -v n="$nginx_rate" 'BEGIN {
      printf "  %-7s %8.2f pages/s, bare statements %8.2f/s: page/bare %.2f (goal >= 0.33), page/nginx %.5f\n", k, s, a, s / a, s / n }'
  done
  kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
  if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
  rm -f "$work"/bench.db*
done
