#!/usr/bin/env bash
# wrk against the signed-in dashboard and the customer list (one business,
# 100,000 customers) at 1, 4, 16 and 64 connections, on SQLite and on MariaDB, beside nginx serving
# our app.css in the same run; prints requests per second, the time per view
# at one connection and the ratios.
#   bench/web.sh [seconds per run, default 10]
# KH_BENCH_CUSTOMERS (default 100000), KH_BENCH_ENGINES (default "sqlite mariadb").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=10
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then secs=$1; fi
build=${KH_BENCH_BUILD:-$root/build-bench}
customers=${KH_BENCH_CUSTOMERS:-100000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
# Every package is configured (the web layer needs most of them); only the
# server under test is built.
cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DKH_TESTS=OFF -DKH_PACKAGES="" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target web_bench_server >/dev/null

work=$(mktemp -d)
# nginx's workers run as an unprivileged user: without this they answer 403.
chmod 755 "$work"
srv=""; ngx=""; mdb=""
cleanup() {
  [ -n "$srv" ] && kill "$srv" 2>/dev/null || true
  [ -n "$ngx" ] && kill "$ngx" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "$mdb" ] && bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/static/css" "$work/tmp"
cp "$build/src/web/archiv/static/css/app.css" "$work/static/css/app.css"
chmod 644 "$work/static/css/app.css"
css_size=$(stat -c %s "$work/static/css/app.css")

port_srv=18590
port_ngx=18591
cat > "$work/nginx.conf" <<NGX
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  types { text/css css; }
  server {
    listen 127.0.0.1:$port_ngx;
    root $work;
    location /static/ { add_header Cache-Control "no-store"; }
  }
}
NGX
nginx -c "$work/nginx.conf" -p "$work" &
ngx=$!

# Status and size of one answer; stops the run when either is not as expected.
check() {  # NAME URL MIN_SIZE [MAX_SIZE] [curl args...]
  local name=$1 url=$2 min=$3 max=$4; shift 4
  local out
  for _ in $(seq 1 50); do
    out=$(curl -s -o "$work/answer" -w '%{http_code} %{size_download}' "$@" "$url") && break
    sleep 0.1
  done
  local code=${out% *} size=${out#* }
  if [ "$code" != 200 ] || [ "$size" -lt "$min" ] || [ "$size" -gt "$max" ]; then
    echo "$name: $url antwortet $code mit $size Bytes (erwartet 200, $min bis $max Bytes)"
    exit 1
  fi
  echo "  checked $name: 200, $size bytes"
}

rps() {  # CONNECTIONS wrk-args...
  local c=$1; shift
  local t=$((c < 4 ? c : 4))
  local out
  out=$(wrk -t"$t" -c"$c" -d"${secs}s" "$@")
  echo "$out" >> "$work/wrk.log"
  if echo "$out" | grep -q 'Non-2xx'; then echo "wrk: Antworten ohne 2xx: $*" >&2; echo "$out" >&2; exit 1; fi
  echo "$out" | awk '/Requests\/sec/ {print $2}'
}

check "nginx app.css" "http://127.0.0.1:$port_ngx/static/css/app.css" "$css_size" "$css_size"
declare -A nginx_rate
for c in 1 64; do nginx_rate[$c]=$(rps $c "http://127.0.0.1:$port_ngx/static/css/app.css"); done
echo "nginx, app.css ($css_size bytes): 1 connection ${nginx_rate[1]} req/s, 64 connections ${nginx_rate[64]} req/s"

for engine in $engines; do
  extra=()
  if [ "$engine" = mariadb ]; then
    command -v mariadbd >/dev/null || { echo "mariadb: mariadbd fehlt, übersprungen"; continue; }
    mdb="$work/mariadb"
    line=$(bash "$root/scripts/mariadb-test-server.sh" start "$mdb" 33406)
    extra=(mariadb "${line#KH_TEST_MARIADB=}")
  fi
  "$build/bench/web_bench_server" 127.0.0.1:$port_srv "$work" "$customers" "${extra[@]}" > "$work/srv.out" 2> "$work/srv.log" &
  srv=$!
  for _ in $(seq 1 600); do
    grep -q '^Cookie: ' "$work/srv.out" 2>/dev/null && break
    kill -0 "$srv" 2>/dev/null || break
    sleep 0.2
  done
  cookie=$(sed -n 's/^Cookie: //p' "$work/srv.out")
  [ -n "$cookie" ] || { echo "web_bench_server startete nicht"; cat "$work/srv.log"; exit 1; }
  echo "== $engine, $customers customers"
  check "dashboard" "http://127.0.0.1:$port_srv/dashboard" 10000 1000000 -H "User-Agent:" -H "Cookie: $cookie"
  grep -q 'Benchmark GmbH' "$work/answer" || { echo "dashboard: kein angemeldetes Dashboard"; exit 1; }
  check "our app.css" "http://127.0.0.1:$port_srv/static/css/app.css" "$css_size" "$css_size"
  declare -A dash=()
  for c in 1 4 16 64; do
    dash[$c]=$(rps $c -H "Cookie: $cookie" "http://127.0.0.1:$port_srv/dashboard")
  done
  check "customer list" "http://127.0.0.1:$port_srv/betriebe/customers" 10000 2000000 -H "User-Agent:" -H "Cookie: $cookie"
  grep -Eq 'K1[0-9]{5}' "$work/answer" || { echo "customer list: Seite 1 ohne Kundennummern"; exit 1; }
  declare -A list=()
  for c in 1 4 16 64; do
    list[$c]=$(rps $c -H "Cookie: $cookie" "http://127.0.0.1:$port_srv/betriebe/customers")
  done
  css=$(rps 64 "http://127.0.0.1:$port_srv/static/css/app.css")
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
    printf "  dashboard 64 / nginx static 64: %.3f (goal >= 0.1)\n", d64 / n
    printf "  dashboard 16 / dashboard 1:     %.2f (goal >= 4)\n", d16 / d1
    printf "  time per view at 1 connection:  %.0f µs (goal < 200)\n", 1e6 / d1
    printf "  our app.css / nginx static:     %.3f\n", c / n
  }'
  kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
  if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
  rm -f "$work"/bench.db*
done
