#!/usr/bin/env bash
# wrk against the article list endpoint /betriebe/products/artikelliste of
# the invoice editor: 5,000 active variants (2,500 articles with two
# variants each, categories, stock) answered at once for a customer of a
# group with group prices, own prices, article, category and group
# discounts, and without a customer; beside it the bare statements behind
# one answer through the SQLite C API on the same file, in the same run
# (the anchor). Every answer is checked for status, size and the number of
# hits first. Prints the time per answer (p50, p99), answers per second and
# the ratio to the bare statements.
#   bench/artikelliste_kunde.sh [seconds per run, default 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
# KH_BENCH_BUILD names an optimised build folder configured with KH_BENCH=ON;
# by default a Release folder of its own.
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --parallel 4 --target web_bench_server artikelliste_kunde_anker kh_schema_archive

sqlite3 "$work/bench.db" < "$build/schema/stage/sqlite/000_install_full.sql"
sqlite3 "$work/bench.db" <<'SQL'
PRAGMA journal_mode = WAL;
BEGIN;
INSERT INTO warehouses (code, name, is_active) VALUES ('HL', 'Hauptlager', 1);
INSERT INTO customer_groups (name, discount_pct) VALUES ('Bench-Handel', 3);
INSERT INTO customers (customer_number, type, company_name, customer_group_id, is_active)
  SELECT 'BK-1', 'company', 'Bench Kunde GmbH', id, 1 FROM customer_groups WHERE name = 'Bench-Handel';
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO product_categories (name, sort) SELECT printf('Kategorie %02d', i), i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)
INSERT INTO products (sku, name, type, tax_rate, price_net, price_gross, category_id, track_stock, is_active)
SELECT printf('A%05d', i), printf('Artikel %05d', (i * 7919) % 2500), 'physical', 19, 1 + i % 100, (1 + i % 100) * 1.19,
       (SELECT id FROM product_categories WHERE sort = 1 + i % 20), 1, 1 FROM n;
INSERT INTO product_variants (product_id, sku, is_default, is_active) SELECT id, sku, 1, 1 FROM products;
INSERT INTO product_variants (product_id, sku, name_suffix, price_net, is_default, is_active)
  SELECT id, sku || '-XL', 'XL', price_net + 2, 0, 1 FROM products;
INSERT INTO product_category_links (product_id, category_id)
  SELECT p.id, k.id FROM products p JOIN product_categories k ON k.sort = 1 + (p.id * 7) % 20;
INSERT INTO stock_levels (variant_id, warehouse_id, quantity) SELECT id, 1, id % 40 FROM product_variants;
INSERT INTO customer_group_prices (customer_group_id, product_id, price_net)
  SELECT c.customer_group_id, p.id, p.price_net * 0.9 FROM products p, customers c WHERE p.id % 10 = 0 AND c.customer_number = 'BK-1';
INSERT INTO customer_product_prices (customer_id, product_id, price_net)
  SELECT c.id, p.id, p.price_net * 0.8 FROM products p, customers c WHERE p.id % 7 = 0 AND c.customer_number = 'BK-1';
INSERT INTO customer_discounts (customer_id, product_id, discount_pct)
  SELECT c.id, p.id, 4 FROM products p, customers c WHERE p.id % 5 = 0 AND c.customer_number = 'BK-1';
INSERT INTO customer_discounts (customer_id, category_id, discount_pct)
  SELECT c.id, k.id, 2 + k.sort FROM product_categories k, customers c WHERE k.sort <= 6 AND c.customer_number = 'BK-1';
COMMIT;
ANALYZE;
SQL
kunde=$(sqlite3 "$work/bench.db" "SELECT id FROM customers WHERE customer_number = 'BK-1';")
varianten=$(sqlite3 "$work/bench.db" "SELECT count(*) FROM product_variants;")
[ "$varianten" = 5000 ] || { echo "erwartet 5000 Varianten, nicht $varianten"; exit 1; }

port=18595
bench_server $port 0

base="http://127.0.0.1:$port/betriebe/products/artikelliste"
declare -a namen=("Kunde" "ohne Kunde")
declare -a urls=("$base?customer_id=$kunde" "$base")
anker=$("$build/bench/artikelliste_kunde_anker" "$work/bench.db" "$secs" "$kunde")
echo "$anker" | grep -q "^rows 5000 " || { echo "Anker: $anker"; exit 1; }
anker_rate=$(echo "$anker" | awk '{print $4}')
echo "== 5000 variants, SQLite, $secs s per run"
echo "bare statements of one answer for the customer: $anker_rate runs/s ($(awk -v a="$anker_rate" 'BEGIN { printf "%.1f", 1000 / a }') ms)"
for i in "${!urls[@]}"; do
  bench_check "${namen[$i]}" "${urls[$i]}" 1000000 20000000 '"results"' -H "User-Agent:" -H "Cookie: $cookie"
  treffer=$(grep -o '"variant_id":' "$work/answer" | wc -l)
  [ "$treffer" = 5000 ] || { echo "${namen[$i]}: $treffer Treffer statt 5000"; exit 1; }
  if [ "$i" = 0 ]; then
    # the customer's terms are in the answer: own, group prices and discounts
    for muster in '"is_customer_price":true' '"customer_discount_label":"Artikelrabatt des Kunden"' \
        '"customer_discount_label":"Kategorierabatt des Kunden (Kategorie' '"customer_discount_label":"Rabatt der Kundengruppe Bench-Handel"'; do
      grep -qF "$muster" "$work/answer" || { echo "Antwort ohne $muster"; exit 1; }
    done
  fi
  read -r rate p50 p99 < <(bench_wrk 1 -H "Cookie: $cookie" "${urls[$i]}")
  awk -v n="${namen[$i]}" -v r="$rate" -v a="$anker_rate" -v p50="$p50" -v p99="$p99" \
    'BEGIN { printf "  %-10s 1 conn: %7.2f answers/s  p50 %-8s p99 %-8s  bare statements / answer %.2f\n", n, r, p50, p99, r / a }'
done
