#!/usr/bin/env bash
# wrk against the invoice list /betriebe/invoices with 100,000 invoices of
# one business (first page, a search q, the filter pay[]=overdue) on SQLite
# and MariaDB, beside nginx serving our app.css and the list's own
# statements run through the client library without HTTP
# (rechnungsliste_anker), in one run. Every URL is checked first.
#   bench/rechnungsliste.sh [seconds per run, default 10] [invoices, default 100000]
# KH_BENCH_ENGINES (default "sqlite mariadb"), KH_BENCH_PORT (default 18595; nginx
# takes the next one), KH_BENCH_MARIADB_PORT (default 33407).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
invoices=${2:-100000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server rechnungsliste_anker kh_schema_archive
port_srv=${KH_BENCH_PORT:-18595}
port_ngx=$((port_srv + 1))
bench_nginx_anker $port_ngx

declare -A abfrage=([erste]="" [suche]="q=Auftrag%204711" [ueberfaellig]="pay%5B%5D=overdue")
export KH_BENCH_RECHNUNGEN=$invoices
for engine in $engines; do
  bench_datenbank "$engine" "${KH_BENCH_MARIADB_PORT:-33407}" || continue
  bench_server $port_srv 2000 "${extra[@]}"
  betrieb=$(sed -n 's/^Betrieb: //p' "$work/srv.out")
  bench_anker "$engine"
  echo "== $engine, $invoices invoices"
  for k in erste suche ueberfaellig; do
    url="http://127.0.0.1:$port_srv/betriebe/invoices?${abfrage[$k]}"
    bench_check "$k" "$url" 10000 3000000 "RE-1[0-9]{5}" -H "User-Agent:" -H "Cookie: $cookie"
    seite=$(bench_rps 1 -H "Cookie: $cookie" "$url")
    nackt=$("$build/bench/rechnungsliste_anker" "${anker[@]}" "$secs" "$betrieb" "${abfrage[$k]}")
    "$build/bench/rechnungsliste_anker" "${anker[@]}" 0 "$betrieb" "${abfrage[$k]}"
    read -r nrate gefunden zeilen reiter <<< "$nackt"
    [ "$zeilen" -gt 0 ] && [ "$reiter" -gt 0 ] || { echo "Anker $k: $nackt"; exit 1; }
    awk -v k="$k" -v s="$seite" -v a="$nrate" -v g="$gefunden" -v n="$nginx_rate" 'BEGIN {
      printf "  %-13s %7.1f pages/s, bare statements %7.1f/s (%d found): page/bare %.2f (goal >= 0.5), page/nginx %.4f\n", k, s, a, g, s / a, s / n }'
  done
  read -r mrate moffen mueber mmahn <<< "$("$build/bench/rechnungsliste_anker" "${anker[@]}" "$secs" "$betrieb" "" menue)"
  awk -v e="$engine" -v m="$mrate" -v o="$moffen" -v u="$mueber" -v d="$mmahn" 'BEGIN {
    printf "  menu counters alone %7.1f/s (%d open, %d overdue, %d due for dunning): %s\n", m, o, u, d,
      e == "mariadb" ? "read for every page on MariaDB" : "kept until the next write on SQLite" }'
  kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
  if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
  rm -f "$work"/bench.db*
done
