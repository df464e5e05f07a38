#!/usr/bin/env bash
# wrk against the report pages at five businesses with 1,000,000 bookings,
# 100,000 invoices and 10,000 fixed assets (a quarter with a manual
# valuation): the annual statement /reports/annual, the net-worth statement
# /reports/vermoegen, the EÜR of all businesses on the statistics page and
# the business form with ten logbook vehicles (60 open months each), on
# SQLite and MariaDB, beside nginx serving our app.css and each page's own
# statements through the functions it calls without HTTP
# (auswertungen_anker), in one run. Every URL is checked first. Goal: half
# the rate of the bare statements.
#   bench/auswertungen.sh [seconds per run, default 10] [bookings, default 1000000] [invoices, default 100000] [assets, default 10000]
# KH_BENCH_ENGINES (default "sqlite mariadb").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
buchungen=${2:-1000000}
rechnungen=${3:-100000}
anlagen=${4:-10000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server auswertungen_anker kh_schema_archive
port_srv=18761
port_ngx=18762
bench_nginx_anker $port_ngx

for engine in $engines; do
  bench_datenbank "$engine" 33461 || continue
  export KH_BENCH_BUCHUNGEN=$buchungen KH_BENCH_RECHNUNGEN=$rechnungen KH_BENCH_AUSWERTUNG=$anlagen
  KH_BENCH_START_VERSUCHE=30000 bench_server $port_srv 2000 "${extra[@]}"
  bench_anker "$engine"
  betrieb=$(sed -n 's/^Betrieb: //p' "$work/srv.out")
  echo "== $engine, 5 businesses, $buchungen bookings, $rechnungen invoices, $anlagen assets, 10 logbook vehicles (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  declare -A pfad=([annual]="/reports/annual?year=2025" [vermoegen]="/reports/vermoegen?year=2025"
                   [euer]="/betriebe/statistics?betrieb=all&tab=euer&year=2025"
                   [fahrzeuge]="/betriebe/$betrieb/edit?tab=tab-fahrzeuge")
  declare -A muss=([annual]="Summe Aktiva" [vermoegen]="Überleitung des Reinvermögens" [euer]="Betrieb 5"
                   [fahrzeuge]="Wagen 9")
  for k in annual vermoegen euer fahrzeuge; do
    url="http://127.0.0.1:$port_srv${pfad[$k]}"
    bench_check "$k" "$url" 2000 50000000 "${muss[$k]}" -H "User-Agent:" -H "Cookie: $cookie"
    seite=$(bench_rps 1 -H "Cookie: $cookie" "$url")
    read -r nrate zeilen <<< "$("$build/bench/auswertungen_anker" "${anker[@]}" "$secs" "$k")"
    [ "$zeilen" -gt 0 ] || { echo "Anker $k: keine Zeilen"; exit 1; }
    awk -v k="$k" -v s="$seite" -v a="$nrate" -v z="$zeilen" -v n="$nginx_rate" 'BEGIN {
      printf "  %-10s %7.2f pages/s, bare statements %7.2f/s (%d rows): page/bare %.2f (goal >= 0.5), page/nginx %.5f\n", k, s, a, z, s / a, s / n }'
  done
  echo "  (load after: $(cut -d' ' -f1-3 /proc/loadavg))"
  kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
  if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
  rm -f "$work"/bench.db*
done
