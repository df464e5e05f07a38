#!/usr/bin/env bash
# wrk against the SEPA administration /finance/sepa-export (it synchronises
# the queue on every view) with 20,000 invoices with mandates and 2,000
# exports, and against the open items /finance/open-items (receivables,
# and a search) with 100,000 open invoices, on SQLite and MariaDB, beside
# nginx serving our app.css and each page's own statements through the
# repositories without HTTP (zahlungen_anker), in one run. Every URL is
# checked first.
#   bench/zahlungen.sh [seconds per run, default 10] [sepa invoices, default 20000] [open invoices, default 100000]
# KH_BENCH_ENGINES (default "sqlite mariadb"), KH_BENCH_FAELLE (default "sepa offene").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
sepa=${2:-20000}
offene=${3:-100000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
faelle=${KH_BENCH_FAELLE:-sepa offene}
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server zahlungen_anker kh_schema_archive
port_srv=18615
port_ngx=18616
bench_nginx_anker $port_ngx

for engine in $engines; do
  for fall in $faelle; do
    bench_datenbank "$engine" 33417 || continue 2
    if [ "$fall" = sepa ]; then
      export KH_BENCH_SEPA=$sepa; unset KH_BENCH_OFFENE || true
    else
      export KH_BENCH_OFFENE=$offene; unset KH_BENCH_SEPA || true
    fi
    KH_BENCH_START_VERSUCHE=3000 bench_server $port_srv 2000 "${extra[@]}"
    bench_anker "$engine"
    if [ "$fall" = sepa ]; then
      echo "== $engine, SEPA administration, $sepa invoices with mandates, 2000 exports"
      url="http://127.0.0.1:$port_srv/finance/sepa-export"
      bench_check "sepa" "$url" 10000 100000000 "RS-1[0-9]{5}" -H "User-Agent:" -H "Cookie: $cookie"
      seite=$(bench_rps 1 -H "Cookie: $cookie" "$url")
      read -r nrate zeilen <<< "$("$build/bench/zahlungen_anker" "${anker[@]}" "$secs" sepa)"
      [ "$zeilen" -gt 0 ] || { echo "Anker sepa: keine Zeilen"; exit 1; }
      awk -v s="$seite" -v a="$nrate" -v z="$zeilen" -v n="$nginx_rate" 'BEGIN {
        printf "  %-13s %7.1f pages/s, bare statements %7.1f/s (%d rows): page/bare %.2f (goal >= 0.5), page/nginx %.4f\n", "sepa-export", s, a, z, s / a, s / n }'
    else
      echo "== $engine, open items, $offene open invoices"
      declare -A abfrage=([forderungen]="tab=receivables" [suche]="tab=receivables&q=4711")
      for k in forderungen suche; do
        url="http://127.0.0.1:$port_srv/finance/open-items?${abfrage[$k]}"
        bench_check "$k" "$url" 5000 20000000 "RO-1[0-9]{5}" -H "User-Agent:" -H "Cookie: $cookie"
        seite=$(bench_rps 1 -H "Cookie: $cookie" "$url")
        read -r nrate zeilen anzahl summe <<< "$("$build/bench/zahlungen_anker" "${anker[@]}" "$secs" offene "${abfrage[$k]}")"
        [ "$zeilen" -gt 0 ] || { echo "Anker $k: keine Zeilen"; exit 1; }
        awk -v k="$k" -v s="$seite" -v a="$nrate" -v z="$zeilen" -v c="$anzahl" -v n="$nginx_rate" 'BEGIN {
          printf "  %-13s %7.1f pages/s, bare statements %7.1f/s (%d of %d rows): page/bare %.2f (goal >= 0.5), page/nginx %.4f\n", k, s, a, z, c, s / a, s / n }'
      done
    fi
    kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
    if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
    rm -f "$work"/bench.db*
  done
done
