#!/usr/bin/env bash
# wrk against the bank import list /finance/bank-import (tabs "incoming"
# and "booked") with N open and N/2 booked statement lines, 10,000 open
# invoices of three businesses and 2,000 recognition rules, on SQLite and
# MariaDB, beside nginx serving our app.css, in one run; and the same page
# with a tenth of the lines, to show that a page's work does not grow with
# the lines (rows are built for the 25 lines of the page only). Every URL is
# checked first.
#   bench/bankimport_seite.sh [seconds per run, default 10] [open lines, default 1000]
# KH_BENCH_ENGINES (default "sqlite mariadb").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
offen=${2:-1000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}
if [ -z "${KH_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DKH_TESTS=OFF -DKH_PACKAGES="" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target web_bench_server kh_schema_archive >/dev/null

source "$root/bench/lib.sh"
port_srv=18625
port_ngx=18626
bench_nginx $port_ngx
bench_check "nginx app.css" "http://127.0.0.1:$port_ngx/static/css/app.css" "$css_size" "$css_size" "."
nginx_rate=$(bench_rps 1 "http://127.0.0.1:$port_ngx/static/css/app.css")
echo "nginx, app.css ($css_size bytes), 1 connection: $nginx_rate req/s"

for engine in $engines; do
  for n in "$offen" $((offen / 10)); do
    extra=()
    if [ "$engine" = mariadb ]; then
      command -v mariadbd >/dev/null || { echo "mariadb: mariadbd fehlt, übersprungen"; continue 2; }
      mdb="$work/mariadb"
      line=$(bash "$root/scripts/mariadb-test-server.sh" start "$mdb" 33427)
      extra=(mariadb "${line#KH_TEST_MARIADB=}")
    fi
    export KH_BENCH_BANK=$n
    KH_BENCH_START_VERSUCHE=3000 bench_server $port_srv 2000 "${extra[@]}"
    echo "== $engine, $n open and $((n / 2)) booked lines, 10000 open invoices, 2000 rules"
    for tab in incoming booked; do
      url="http://127.0.0.1:$port_srv/finance/bank-import?tab=$tab"
      bench_check "$tab" "$url" 5000 50000000 "bankzeile" -H "User-Agent:" -H "Cookie: $cookie"
      seite=$(bench_rps 1 -H "Cookie: $cookie" "$url")
      awk -v t="$tab" -v s="$seite" -v ng="$nginx_rate" 'BEGIN { printf "  %-9s %7.1f pages/s, page/nginx %.4f\n", t, s, s / ng }'
    done
    kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
    if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
    rm -f "$work"/bench.db*
  done
done
