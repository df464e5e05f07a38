#!/usr/bin/env bash
# wrk against the live recipient count of the newsletter editor (POST
# /betriebe/newsletter/{id}/empfaenger) over 100,000 customers, once with a
# search and once with a postcode, beside nginx serving our app.css and the
# page's bare statements (newsletter_sql_bench, one thread) in the same run.
# SQLite. Prints requests per second and the ratios.
#   bench/newsletter.sh [seconds per run, default 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=10
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then secs=$1; fi
build=${KH_BENCH_BUILD:-$root/build-bench}
customers=${KH_BENCH_CUSTOMERS:-100000}

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server newsletter_sql_bench
port_srv=18592
port_ngx=18593
bench_nginx $port_ngx

bench_check "nginx app.css" "http://127.0.0.1:$port_ngx/static/css/app.css" "$css_size" "$css_size" "."
nginx64=$(bench_rps 64 "http://127.0.0.1:$port_ngx/static/css/app.css")
echo "nginx, app.css: 64 connections $nginx64 req/s"

bench_server $port_srv "$customers"
csrf=$(echo "$cookie" | tr ';' '\n' | sed -n 's/^ *kh_csrf=//p' | tail -1)
# One default billing address per customer (postcodes 10000 to 99999) and
# one campaign of the business.
sqlite3 "$work/bench.db" >/dev/null <<SQL
PRAGMA busy_timeout = 10000;
INSERT INTO customer_addresses (customer_id, address_type, is_default, zip_code, country)
  SELECT id, 'billing', 1, printf('%05d', 10000 + id % 90000), 'DE' FROM customers;
INSERT INTO newsletter_campaigns (betrieb_id, body, filter_json) VALUES (1, '', '{}');
ANALYZE;
SQL
id=$(sqlite3 "$work/bench.db" "SELECT MAX(id) FROM newsletter_campaigns")
url="http://127.0.0.1:$port_srv/betriebe/newsletter/$id/empfaenger"

echo "== sqlite, $customers customers"
for fall in "suche Nachname401" "plz 1234"; do
  set -- $fall
  art=$1; wert=$2
  feld=f_suche; [ "$art" = plz ] && feld=f_plz
  body="csrf_token=$csrf&$feld=$wert"
  out=$(curl -s -o "$work/answer" -w "%{http_code} %{size_download}" -H "User-Agent:" -H "Cookie: $cookie" \
    -H "Content-Type: application/x-www-form-urlencoded" --data "$body" "$url")
  grep -q '"ok":true' "$work/answer" || { echo "$art: $out $(head -c 300 "$work/answer")"; exit 1; }
  anzahl=$(sed -n 's/.*"anzahl":\([0-9]*\).*/\1/p' "$work/answer")
  [ "${out% *}" = 200 ] && [ "${anzahl:-0}" -gt 0 ] || { echo "$art: $out, anzahl ${anzahl:-?}"; exit 1; }
  echo "  checked $art=$wert: 200, ${out#* } bytes, $anzahl recipients"
  cat > "$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = "$body"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Cookie"] = "$cookie"
LUA
  read -r sql sqlanzahl < <("$build/bench/newsletter_sql_bench" "$work/bench.db" "$secs" 1 "$art" "$wert")
  [ "$sqlanzahl" = "$anzahl" ] || { echo "$art: SQL $sqlanzahl, Seite $anzahl"; exit 1; }
  p1=$(bench_rps 1 -s "$work/post.lua" "$url")
  p16=$(bench_rps 16 -s "$work/post.lua" "$url")
  awk -v a="$art=$wert" -v s="$sql" -v p1="$p1" -v p16="$p16" -v n="$nginx64" 'BEGIN {
    printf "  %-18s bare SQL (1 thread) %9.1f/s  page 1 conn %9.1f/s  page 16 conn %9.1f/s\n", a, s, p1, p16
    printf "  %-18s page 1 / bare SQL: %.2f (goal >= 0.5)   page 16 / nginx 64: %.4f\n", a, p1 / s, p16 / n
  }'
done
