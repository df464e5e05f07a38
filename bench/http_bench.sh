#!/usr/bin/env bash
# wrk against our HTTP/1.1 server and Debian's nginx serving the same file on
# loopback, keep-alive, in one run; prints requests per second and the ratio.
# Then a load of 200 keep-alive connections checks that every request is
# answered and that memory returns to its level before the load.
#   bench/http_bench.sh [seconds per run, default 10] [load seconds, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
load=${2:-60}
build=${KH_BENCH_BUILD:-$root/build-bench}
# A folder named by KH_BENCH_BUILD keeps its own configuration (it needs -DKH_BENCH=ON).
if [ -z "${KH_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DKH_TESTS=OFF -DKH_PACKAGES="tlsx;httpd" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target httpd_bench_server >/dev/null

work=$(mktemp -d)
trap 'kill $srv $ngx 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
head -c 16384 /dev/urandom | base64 -w 100 | head -c 16384 > "$work/app.css"
mkdir -p "$work/static" && cp "$work/app.css" "$work/static/app.css"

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
  server {
    listen 127.0.0.1:18581;
    root $work;
    location /static/ { add_header Cache-Control "no-store"; }
  }
}
NGX
mkdir -p "$work/tmp"
nginx -c "$work/nginx.conf" -p "$work" &
ngx=$!
"$build/bench/httpd_bench_server" 127.0.0.1:18580 "$work/app.css" > "$work/srv.log" &
srv=$!
sleep 1

rps() { wrk -t4 -c200 -d"${2}s" --latency "$1" | tee -a "$work/wrk.log" | awk '/Requests\/sec/ {print $2}'; }

ours_static=$(rps http://127.0.0.1:18580/static/app.css "$secs")
nginx_static=$(rps http://127.0.0.1:18581/static/app.css "$secs")
ours_tiny=$(rps http://127.0.0.1:18580/tiny "$secs")
echo "static file (16 KiB), HTTP/1.1 keep-alive, 200 connections, ${secs}s each:"
echo "  kontorbuchhaus: $ours_static req/s"
echo "  nginx:          $nginx_static req/s"
awk -v a="$ours_static" -v b="$nginx_static" 'BEGIN {printf "  ratio:          %.2f (goal >= 0.50)\n", a/b}'
echo "tiny handler:     $ours_tiny req/s"

rss() { awk '/VmRSS/ {print $2}' /proc/$srv/status; }
before=$(rss)
out=$(wrk -t4 -c200 -d"${load}s" http://127.0.0.1:18580/tiny)
errors=$(echo "$out" | awk '/Socket errors|Non-2xx/ {print}')
sleep 35  # extra workers end after 30 s without work
after=$(rss)
echo "load: 200 keep-alive connections for ${load}s: $(echo "$out" | awk '/requests in/ {print $1}') requests"
echo "  errors: ${errors:-none}"
echo "  RSS before: ${before} KiB, after: ${after} KiB"
