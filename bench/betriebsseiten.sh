#!/usr/bin/env bash
# wrk against the signed-in dashboard (two businesses, a saved side menu,
# open invoices behind the counters) and against the edit page of that
# business (hourly rates, 40 further expense accounts on the EÜR tab), beside
# nginx serving our app.css in the same run; prints requests per second,
# p50/p99 latency at 16 connections and the ratios to nginx.
#   bench/betriebsseiten.sh [seconds per run, default 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=10
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then secs=$1; fi
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen -j4 --target web_bench_server
port_srv=18592
port_ngx=18593
bench_nginx $port_ngx

bench_check "nginx app.css" "http://127.0.0.1:$port_ngx/static/css/app.css" "$css_size" "$css_size" "."
KH_BENCH_BETRIEBE=1 bench_server $port_srv 1000
betrieb=$(sed -n 's/^Betrieb: //p' "$work/srv.out")
bench_check "dashboard" "http://127.0.0.1:$port_srv/dashboard" 10000 2000000 "Benchmark GmbH" -H "User-Agent:" -H "Cookie: $cookie"
bench_check "edit page" "http://127.0.0.1:$port_srv/betriebe/$betrieb/edit" 10000 4000000 "Aufwand 39" -H "User-Agent:" -H "Cookie: $cookie"

read -r n_rps n_p50 n_p99 <<< "$(bench_wrk 16 "http://127.0.0.1:$port_ngx/static/css/app.css")"
echo "nginx app.css, 16 connections: $n_rps req/s, p50 $n_p50, p99 $n_p99"
for ziel in dashboard "betriebe/$betrieb/edit"; do
  for c in 1 16; do
    read -r rps p50 p99 <<< "$(bench_wrk $c -H "Cookie: $cookie" "http://127.0.0.1:$port_srv/$ziel")"
    awk -v z="$ziel" -v c="$c" -v r="$rps" -v a="$p50" -v b="$p99" -v n="$n_rps" 'BEGIN {
      printf "  /%s, %2d connections: %9.1f req/s  p50 %s  p99 %s  ratio to nginx(16) %.4f\n", z, c, r, a, b, r / n }'
  done
done
