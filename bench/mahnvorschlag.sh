#!/usr/bin/env bash
# wrk against the proposal tab of the dunning overview
# (/betriebe/dunnings?tab=vorschlag) with N due invoices of one business on
# SQLite and MariaDB, beside nginx serving our app.css and the tab's own
# statements run through the client library without HTTP
# (mahnvorschlag_anker: the proposals in one go as the page reads them, and
# one by one as the page read them before), in one run. Every URL is
# checked first.
#   bench/mahnvorschlag.sh [seconds per run, default 10] [invoices, default 1000]
# KH_BENCH_ENGINES (default "sqlite mariadb").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
invoices=${2:-1000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server mahnvorschlag_anker kh_schema_archive
port_srv=18597
port_ngx=18598
bench_nginx_anker $port_ngx

export KH_BENCH_MAHNUNGEN=$invoices
for engine in $engines; do
  bench_datenbank "$engine" 33408 || continue
  bench_server $port_srv 2000 "${extra[@]}"
  betrieb=$(sed -n 's/^Betrieb: //p' "$work/srv.out")
  bench_anker "$engine"
  echo "== $engine, $invoices due invoices"
  url="http://127.0.0.1:$port_srv/betriebe/dunnings?tab=vorschlag"
  bench_check "vorschlag" "$url" 20000 3000000 'id="mahn-vorschlag"' -H "User-Agent:" -H "Cookie: $cookie"
  read -r nrate faellig zeilen mit verlauf mail <<< "$("$build/bench/mahnvorschlag_anker" "${anker[@]}" "$secs" "$betrieb" paket)"
  read -r erate _ _ emit _ _ <<< "$("$build/bench/mahnvorschlag_anker" "${anker[@]}" "$secs" "$betrieb" einzeln)"
  # The page and the anchor must show the same rows, each with its figures.
  auf_seite=$(grep -o 'name="document_ids"' "$work/answer" | wc -l)
  [ "$zeilen" -gt 0 ] && [ "$auf_seite" = "$zeilen" ] && [ "$mit" = "$zeilen" ] && [ "$emit" = "$mit" ] ||
    { echo "Anker: $zeilen Zeilen ($mit mit Zahlen, einzeln $emit), Seite $auf_seite"; exit 1; }
  echo "  anchor: $faellig due, $zeilen rows shown, $mit with fee and interest, $verlauf history rows, $mail"
  seite=$(bench_rps 1 -H "Cookie: $cookie" "$url")
  awk -v s="$seite" -v a="$nrate" -v e="$erate" -v n="$nginx_rate" 'BEGIN {
    printf "  proposal tab %7.1f pages/s, bare statements %7.1f/s (one by one as before: %7.1f/s): page/bare %.2f (goal >= 0.5), page/nginx %.4f\n", s, a, e, s / a, s / n }'
  kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
  if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
  rm -f "$work"/bench.db*
done
