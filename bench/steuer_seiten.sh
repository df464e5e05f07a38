#!/usr/bin/env bash
# wrk against the advance VAT return /finance/vat-return and its detail list
# /finance/vat-return/detail?bucket=std with N finalised invoices in the
# quarter (SQLite), beside nginx serving our app.css and, as the anchor,
# the SQL statements one request of each page ran (recorded by sql_spur
# preloaded into the server) replayed through the SQLite client library
# alone, in one run. Every URL is checked first. Goal: page >= 0.5 of the
# bare statements. KH_BENCH_SPUREN=DIR keeps the recorded statements there.
#   bench/steuer_seiten.sh [seconds per run, default 10] [invoices, default 100000]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
rows=${2:-100000}
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server steuer_seiten_anker sql_spur kh_schema_archive -j3
port_srv=18597
port_ngx=18598
echo "load: $(uptime)"
bench_nginx_anker $port_ngx

spur="$work/spur.sql"
KH_BENCH_START_VERSUCHE=${KH_BENCH_START_VERSUCHE:-3000} KH_BENCH_USTVA=$rows KH_SQL_SPUR=$spur \
  LD_PRELOAD="$build/bench/libsql_spur.so" bench_server $port_srv 2000
betrieb=$(sed -n 's/^Betrieb: //p' "$work/srv.out")
zeitraum="betrieb=$betrieb&year=2026&quarter=2&period=quarter"
declare -A seite=([uebersicht]="/finance/vat-return?$zeitraum" [einzelposten]="/finance/vat-return/detail?bucket=std&$zeitraum")
# The overview must show the quarter's net sum at 19 % (German grouping).
netto=$(awk -v n="$rows" 'BEGIN { for (i = 1; i <= n; i++) if (i % 5) s += 100 + i % 900; printf "%d", s }' |
  sed ':a;s/\B[0-9]\{3\}\>/.&/;ta')
declare -A mindest=([uebersicht]=1 [einzelposten]=$rows)
declare -A muss=([uebersicht]="19 %<[^€]{0,80}>${netto//./\\.},00 €" [einzelposten]="RE-1[0-9]{5}")
echo "== sqlite, $rows invoices in the quarter"
for k in uebersicht einzelposten; do
  url="http://127.0.0.1:$port_srv${seite[$k]}"
  # The session is bound to the User-Agent, and wrk sends none.
  bench_check "$k" "$url" 5000 5000000 "${muss[$k]}" -H "User-Agent:" -H "Cookie: $cookie"
  # One request's statements, after a warm one.
  : > "$spur"
  kill -USR1 "$srv"
  curl -s -o /dev/null -H "User-Agent:" -H "Cookie: $cookie" "$url"
  kill -USR1 "$srv"
  cp "$spur" "$work/spur_$k.sql"
  rate=$(bench_wrk 1 -H "Cookie: $cookie" "$url")
  read -r arate azeilen asaetze <<< "$("$build/bench/steuer_seiten_anker" "$work/bench.db" "$work/spur_$k.sql" "$secs")"
  [ -n "${KH_BENCH_SPUREN:-}" ] && cp "$work/spur_$k.sql" "$KH_BENCH_SPUREN/"
  # The detail list reads every row of the quarter; the overview's sums come grouped.
  grep -q 'FROM `documents` d JOIN `document_items`' "$work/spur_$k.sql" &&
    [ "$azeilen" -ge "${mindest[$k]}" ] || { echo "Anker $k: $azeilen Zeilen je Runde"; exit 1; }
  read -r prate p50 p99 <<< "$rate"
  awk -v k="$k" -v s="$prate" -v a="$arate" -v z="$azeilen" -v q="$asaetze" -v n="$nginx_rate" -v p50="$p50" -v p99="$p99" 'BEGIN {
    printf "  %-13s %7.2f pages/s (p50 %s, p99 %s), bare statements %7.2f/s (%d statements, %d rows): page/bare %.2f (goal >= 0.5), page/nginx %.5f\n", k, s, p50, p99, a, q, z, s / a, s / n }'
done
echo "load: $(uptime)"
