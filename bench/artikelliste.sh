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

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server artikelliste_anker kh_schema_archive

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
bench_nginx $port_ngx

bench_check "nginx app.css" "http://127.0.0.1:$port_ngx/static/css/app.css" "$css_size" "$css_size" "."
nginx_rate=$(bench_rps 1 "http://127.0.0.1:$port_ngx/static/css/app.css")
echo "nginx, app.css ($css_size bytes), 1 connection: $nginx_rate req/s"

bench_server $port_srv 0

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
  bench_check "$k" "${urls[$k]}" 10000 3000000 "Artikel 0" -H "User-Agent:" -H "Cookie: $cookie"
  rate[$k]=$(bench_rps 1 -H "Cookie: $cookie" "${urls[$k]}")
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
