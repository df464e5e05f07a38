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
cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DKH_TESTS=OFF -DKH_PACKAGES="" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target web_bench_server >/dev/null

work=$(mktemp -d)
chmod 755 "$work"
srv=""; ngx=""
cleanup() {
  [ -n "$srv" ] && kill "$srv" 2>/dev/null || true
  [ -n "$ngx" ] && kill "$ngx" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/static/css" "$work/tmp"
cp "$build/src/web/archiv/static/css/app.css" "$work/static/css/app.css"
chmod 644 "$work/static/css/app.css"
css_size=$(stat -c %s "$work/static/css/app.css")
port_srv=18592
port_ngx=18593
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

check() {  # NAME URL MIN_SIZE MAX_SIZE MUST_CONTAIN [curl args...]
  local name=$1 url=$2 min=$3 max=$4 muss=$5; shift 5
  local out
  for _ in $(seq 1 50); do
    out=$(curl -s -o "$work/answer" -w '%{http_code} %{size_download}' "$@" "$url") && break
    sleep 0.1
  done
  local code=${out% *} size=${out#* }
  if [ "$code" != 200 ] || [ "$size" -lt "$min" ] || [ "$size" -gt "$max" ] || ! grep -q "$muss" "$work/answer"; then
    echo "$name: $url antwortet $code mit $size Bytes (erwartet 200, $min bis $max Bytes, mit »$muss«)"
    exit 1
  fi
  echo "  checked $name: 200, $size bytes"
}

# "req/s p50 p99" of one wrk run.
messen() {  # CONNECTIONS wrk-args...
  local c=$1; shift
  local t=$((c < 4 ? c : 4))
  local out
  out=$(wrk -t"$t" -c"$c" -d"${secs}s" --latency "$@")
  if echo "$out" | grep -q 'Non-2xx'; then echo "wrk: Antworten ohne 2xx: $*" >&2; echo "$out" >&2; exit 1; fi
  echo "$(echo "$out" | awk '/Requests\/sec/ {print $2}') $(echo "$out" | awk '$1 == "50%" {print $2}') $(echo "$out" | awk '$1 == "99%" {print $2}')"
}

check "nginx app.css" "http://127.0.0.1:$port_ngx/static/css/app.css" "$css_size" "$css_size" "."
KH_BENCH_BETRIEBE=1 "$build/bench/web_bench_server" 127.0.0.1:$port_srv "$work" 1000 > "$work/srv.out" 2> "$work/srv.log" &
srv=$!
for _ in $(seq 1 600); do
  grep -q '^Cookie: ' "$work/srv.out" 2>/dev/null && break
  kill -0 "$srv" 2>/dev/null || break
  sleep 0.2
done
cookie=$(sed -n 's/^Cookie: //p' "$work/srv.out")
betrieb=$(sed -n 's/^Betrieb: //p' "$work/srv.out")
[ -n "$cookie" ] || { echo "web_bench_server startete nicht"; cat "$work/srv.log"; exit 1; }
check "dashboard" "http://127.0.0.1:$port_srv/dashboard" 10000 2000000 "Benchmark GmbH" -H "User-Agent:" -H "Cookie: $cookie"
check "edit page" "http://127.0.0.1:$port_srv/betriebe/$betrieb/edit" 10000 4000000 "Aufwand 39" -H "User-Agent:" -H "Cookie: $cookie"

read -r n_rps n_p50 n_p99 <<< "$(messen 16 "http://127.0.0.1:$port_ngx/static/css/app.css")"
echo "nginx app.css, 16 connections: $n_rps req/s, p50 $n_p50, p99 $n_p99"
for ziel in dashboard "betriebe/$betrieb/edit"; do
  for c in 1 16; do
    read -r rps p50 p99 <<< "$(messen $c -H "Cookie: $cookie" "http://127.0.0.1:$port_srv/$ziel")"
    awk -v z="$ziel" -v c="$c" -v r="$rps" -v a="$p50" -v b="$p99" -v n="$n_rps" 'BEGIN {
      printf "  /%s, %2d connections: %9.1f req/s  p50 %s  p99 %s  ratio to nginx(16) %.4f\n", z, c, r, a, b, r / n }'
  done
done
