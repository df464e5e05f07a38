#!/usr/bin/env bash
# wrk against the signed-in dashboard and the customer list (one business,
# 100,000 customers) at 1, 4, 16 and 64 connections, on SQLite and on MariaDB, beside nginx serving
# our app.css in the same run; prints requests per second, the time per view
# at one connection and the ratios.
#   bench/web.sh [seconds per run, default 10]
# KH_BENCH_CUSTOMERS (default 100000), KH_BENCH_ENGINES (default "sqlite mariadb"),
# KH_BENCH_BUILD (a configured build folder instead of build-bench),
# KH_BENCH_PORT (default 18590; nginx takes the next one), KH_BENCH_MARIADB_PORT (default 33406).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=10
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then secs=$1; fi
build=${KH_BENCH_BUILD:-$root/build-bench}
customers=${KH_BENCH_CUSTOMERS:-100000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}

source "$root/bench/lib.sh"
# Every package is configured (the web layer needs most of them); only the
# server under test is built, with at most four jobs: the cores are shared
# with other builds.
bench_bauen -j4 --target web_bench_server
port_srv=${KH_BENCH_PORT:-18590}
port_ngx=$((port_srv + 1))
bench_nginx $port_ngx

bench_check "nginx app.css" "http://127.0.0.1:$port_ngx/static/css/app.css" "$css_size" "$css_size" "."
declare -A nginx_rate
for c in 1 64; do nginx_rate[$c]=$(bench_rps $c "http://127.0.0.1:$port_ngx/static/css/app.css"); done
echo "nginx, app.css ($css_size bytes): 1 connection ${nginx_rate[1]} req/s, 64 connections ${nginx_rate[64]} req/s"

# SQLite's figures, for the ratios of the MariaDB run after it.
declare -A sqlite_dash=() sqlite_list=()
for engine in $engines; do
  bench_datenbank "$engine" "${KH_BENCH_MARIADB_PORT:-33406}" || continue
  bench_server $port_srv "$customers" "${extra[@]}"
  echo "== $engine, $customers customers"
  bench_check "dashboard" "http://127.0.0.1:$port_srv/dashboard" 10000 1000000 "Benchmark GmbH" -H "User-Agent:" -H "Cookie: $cookie"
  bench_check "our app.css" "http://127.0.0.1:$port_srv/static/css/app.css" "$css_size" "$css_size" "."
  declare -A dash=()
  # One connection is timed five times: on a shared virtual machine single
  # runs of the same binary differ by a third. The median counts; every run
  # is printed.
  einzeln=()
  for _ in 1 2 3 4 5; do einzeln+=("$(bench_rps 1 -H "Cookie: $cookie" "http://127.0.0.1:$port_srv/dashboard")"); done
  dash[1]=$(printf '%s\n' "${einzeln[@]}" | sort -g | sed -n 3p)
  echo "  dashboard, 1 connection, five runs: ${einzeln[*]} views/s (median ${dash[1]})"
  for c in 4 16 64; do
    dash[$c]=$(bench_rps $c -H "Cookie: $cookie" "http://127.0.0.1:$port_srv/dashboard")
  done
  bench_check "customer list" "http://127.0.0.1:$port_srv/betriebe/customers" 10000 2000000 "K1[0-9]{5}" -H "User-Agent:" -H "Cookie: $cookie"
  declare -A list=()
  for c in 1 4 16 64; do
    list[$c]=$(bench_rps $c -H "Cookie: $cookie" "http://127.0.0.1:$port_srv/betriebe/customers")
  done
  css=$(bench_rps 64 "http://127.0.0.1:$port_srv/static/css/app.css")
  for c in 1 4 16 64; do
    awk -v c="$c" -v d="${dash[$c]}" 'BEGIN { printf "  dashboard, %2d connections: %10.1f views/s  %8.1f µs/view at this concurrency\n", c, d, 1e6 * c / d }'
  done
  for c in 1 4 16 64; do
    awk -v c="$c" -v d="${list[$c]}" 'BEGIN { printf "  customer list, %2d connections: %8.1f pages/s  %8.1f µs/page at this concurrency\n", c, d, 1e6 * c / d }'
  done
  if [ "$engine" = sqlite ]; then
    # The plans of the list's statements: a full scan or a temporary sort shows here.
    echo "  plan, count:"
    sqlite3 "$work/bench.db" "EXPLAIN QUERY PLAN SELECT COUNT(*) FROM customers c WHERE c.is_active = 1" | sed 's/^/    /'
    echo "  plan, page 1:"
    sqlite3 "$work/bench.db" "EXPLAIN QUERY PLAN SELECT c.id FROM customers c WHERE +c.is_active = 1 ORDER BY COALESCE(c.company_name, c.last_name), c.first_name LIMIT 30 OFFSET 0" | sed 's/^/    /'
  fi
  echo "  our app.css, 64 connections: $css req/s"
  awk -v d1="${dash[1]}" -v d16="${dash[16]}" -v d64="${dash[64]}" -v n="${nginx_rate[64]}" -v c="$css" 'BEGIN {
    printf "  dashboard 64 / nginx static 64: %.3f (goal >= 0.5 on SQLite, 0.1 on MariaDB)\n", d64 / n
    printf "  dashboard 16 / dashboard 1:     %.2f (goal >= 4)\n", d16 / d1
    printf "  time per view at 1 connection:  %.0f µs, median of five runs (goal < 200)\n", 1e6 / d1
    printf "  our app.css / nginx static:     %.3f\n", c / n
  }'
  awk -v d1="${dash[1]}" -v n1="${nginx_rate[1]}" 'BEGIN {
    printf "  dashboard 1 / nginx static 1:   %.3f (%.0f views/s, goal >= 10000)\n", d1 / n1, d1
  }'
  if [ "$engine" = sqlite ]; then
    sqlite_dash[64]=${dash[64]}; sqlite_list[64]=${list[64]}
  elif [ -n "${sqlite_dash[64]:-}" ]; then
    awk -v d="${dash[64]}" -v s="${sqlite_dash[64]}" -v l="${list[64]}" -v sl="${sqlite_list[64]}" -v d1="${dash[1]}" 'BEGIN {
      printf "  %s / sqlite, dashboard 64:   %.3f (goal >= 0.5)\n", "'"$engine"'", d / s
      printf "  %s / sqlite, customers 64:   %.3f (goal >= 0.5)\n", "'"$engine"'", l / sl
      printf "  %s time per view at 1:       %.0f µs (goal <= 1000)\n", "'"$engine"'", 1e6 / d1
    }'
  fi
  kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
  if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
  rm -f "$work"/bench.db*
done
