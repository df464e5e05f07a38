#!/usr/bin/env bash
# wrk against the signed-in dashboard (one business, fresh SQLite database)
# and /static/css/app.css of our server, beside nginx serving the same CSS
# file, in one run; prints requests per second and the ratios.
#   bench/web.sh [seconds per run, default 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=10
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then secs=$1; fi
build=${KH_BENCH_BUILD:-$root/build-bench}
# Every package is configured (the web layer needs most of them); only the
# server under test is built.
cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DKH_TESTS=OFF -DKH_PACKAGES="" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target web_bench_server >/dev/null

work=$(mktemp -d)
srv=""; ngx=""
trap 'kill $srv $ngx 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/static/css" "$work/tmp"
cp "$build/src/web/archiv/static/css/app.css" "$work/static/css/app.css"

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
"$build/bench/web_bench_server" 127.0.0.1:$port_srv "$work" > "$work/srv.out" 2> "$work/srv.log" &
srv=$!
for _ in $(seq 1 100); do
  grep -q '^Cookie: ' "$work/srv.out" 2>/dev/null && break
  sleep 0.2
done
cookie=$(sed -n 's/^Cookie: //p' "$work/srv.out")
[ -n "$cookie" ] || { echo "web_bench_server startete nicht"; cat "$work/srv.log"; exit 1; }
code=$(curl -s -o /dev/null -w '%{http_code}' -H "User-Agent:" -H "Cookie: $cookie" http://127.0.0.1:$port_srv/dashboard)
[ "$code" = 200 ] || { echo "Dashboard antwortet $code"; exit 1; }

rps() { wrk -t4 -c64 -d"${secs}s" "$@" | tee -a "$work/wrk.log" | awk '/Requests\/sec/ {print $2}'; }
dash=$(rps -H "Cookie: $cookie" http://127.0.0.1:$port_srv/dashboard)
css=$(rps http://127.0.0.1:$port_srv/static/css/app.css)
nginx_css=$(rps http://127.0.0.1:$port_ngx/static/css/app.css)
echo "wrk, HTTP/1.1 keep-alive, 4 threads, 64 connections, ${secs}s each:"
echo "  dashboard (signed in, one business): $dash req/s"
echo "  /static/css/app.css:                 $css req/s"
echo "  nginx, same app.css:                 $nginx_css req/s"
awk -v d="$dash" -v c="$css" -v n="$nginx_css" 'BEGIN {
  printf "  dashboard / nginx static: %.3f (goal >= 0.25)\n", d / n
  printf "  app.css / nginx static:   %.3f\n", c / n
}'
