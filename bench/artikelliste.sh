#!/usr/bin/env bash
# wrk against the article list /betriebe/products with 100,000 active
# articles (first page, a page deep in the list, a search, the sort by
# stock, the below-minimum filter), beside nginx serving our app.css and
# the bare SQLite rate of the list's count and 30-row page query on the same
# file, in one run. Every URL is checked for status and size first.
#   bench/artikelliste.sh [seconds per run, default 10] [articles, default 100000]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
articles=${2:-100000}
build=${KH_BENCH_BUILD:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DKH_TESTS=OFF -DKH_PACKAGES="" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target web_bench_server artikelliste_anker kh_schema_archive >/dev/null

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

# The articles: every tenth below its minimum stock, stock on one warehouse.
sqlite3 "$work/bench.db" < "$build/schema/stage/sqlite/000_install_full.sql"
sqlite3 "$work/bench.db" <<SQL
PRAGMA journal_mode = WAL;
BEGIN;
INSERT INTO warehouses (code, name, is_active) VALUES ('HL', 'Hauptlager', 1);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $articles)
INSERT INTO products (sku, name, type, tax_rate, price_net, price_gross, track_stock, min_stock, is_active)
SELECT printf('A%06d', i), printf('Artikel %06d', (i * 7919) % $articles), 'physical', 19, i % 100, (i % 100) * 1.19, 1,
       CASE WHEN i % 10 = 0 THEN 50 ELSE 0 END, 1 FROM n;
INSERT INTO product_variants (product_id, sku, is_default, is_active) SELECT id, sku || '-DEF', 1, 1 FROM products;
INSERT INTO stock_levels (variant_id, warehouse_id, quantity) SELECT v.id, 1, v.id % 40 FROM product_variants v;
COMMIT;
ANALYZE;
SQL

port_srv=18593
port_ngx=18594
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

check() {  # NAME URL MIN_SIZE MAX_SIZE [curl args...]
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
  local out
  out=$(wrk -t1 -c"$c" -d"${secs}s" "$@")
  if echo "$out" | grep -q 'Non-2xx'; then echo "wrk: Antworten ohne 2xx: $*" >&2; echo "$out" >&2; exit 1; fi
  echo "$out" | awk '/Requests\/sec/ {print $2}'
}

check "nginx app.css" "http://127.0.0.1:$port_ngx/static/css/app.css" "$css_size" "$css_size"
nginx_rate=$(rps 1 "http://127.0.0.1:$port_ngx/static/css/app.css")
echo "nginx, app.css ($css_size bytes), 1 connection: $nginx_rate req/s"

"$build/bench/web_bench_server" 127.0.0.1:$port_srv "$work" 0 > "$work/srv.out" 2> "$work/srv.log" &
srv=$!
for _ in $(seq 1 600); do
  grep -q '^Cookie: ' "$work/srv.out" 2>/dev/null && break
  kill -0 "$srv" 2>/dev/null || break
  sleep 0.2
done
cookie=$(sed -n 's/^Cookie: //p' "$work/srv.out")
[ -n "$cookie" ] || { echo "web_bench_server startete nicht"; cat "$work/srv.log"; exit 1; }

base="http://127.0.0.1:$port_srv/betriebe/products"
tief=$(( (articles / 30) * 3 / 4 ))
declare -A urls=(
  [erste]="$base"
  [tief]="$base?page=$tief"
  [suche]="$base?q=Artikel%200421"
  [bestand]="$base?sort=stock&dir=desc"
  [unter_mindest]="$base?unter=1"
)
declare -A rate
for k in erste tief suche bestand unter_mindest; do
  check "$k" "${urls[$k]}" 10000 3000000 -H "User-Agent:" -H "Cookie: $cookie"
  grep -q 'Artikel 0' "$work/answer" || { echo "$k: Seite ohne Artikel"; exit 1; }
  rate[$k]=$(rps 1 -H "Cookie: $cookie" "${urls[$k]}")
done

# The bare SQL, run after the server's runs on the same file.
anker1=$("$build/bench/artikelliste_anker" "$work/bench.db" "$secs" 0)
ankerT=$("$build/bench/artikelliste_anker" "$work/bench.db" "$secs" $(( (tief - 1) * 30 )))
echo "$anker1" | grep -q "count $articles rows 30" || { echo "Anker Seite 1: $anker1"; exit 1; }
echo "$ankerT" | grep -q "count $articles rows 30" || { echo "Anker tiefe Seite: $ankerT"; exit 1; }
a1=$(echo "$anker1" | awk '{print $6}')
aT=$(echo "$ankerT" | awk '{print $6}')
echo "bare SQL (count + 30 rows), page 1: $a1 pages/s; page $tief: $aT pages/s"
for k in erste tief suche bestand unter_mindest; do
  printf "  %-14s %10.1f pages/s at 1 connection\n" "$k" "${rate[$k]}"
done
awk -v e="${rate[erste]}" -v t="${rate[tief]}" -v a1="$a1" -v aT="$aT" -v n="$nginx_rate" 'BEGIN {
  printf "  first page / bare SQL page 1:   %.3f (goal >= 0.5)\n", e / a1
  printf "  deep page / bare SQL deep page: %.3f (goal >= 0.5)\n", t / aT
  printf "  first page / nginx static:      %.3f\n", e / n
}'
