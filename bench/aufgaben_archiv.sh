#!/usr/bin/env bash
# wrk against the task list /tasks at 100,000 tasks with 300,000 links
# (first page, a link filter) and the archive /documents and
# /documents/search at 100,000 documents, on SQLite and MariaDB, beside
# nginx serving our app.css and the pages' own statements run through the
# repositories without HTTP (aufgaben_archiv_anker), in one run. Every URL
# is checked first; goal: a page at least half the rate of its statements.
#   bench/aufgaben_archiv.sh [seconds per run, default 10] [rows, default 100000]
# KH_BENCH_ENGINES (default "sqlite mariadb").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
rows=${2:-100000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server aufgaben_archiv_anker kh_schema_archive
port_srv=18611
port_ngx=18612
bench_nginx_anker $port_ngx

declare -A pfad=([tasks]="/tasks" [tasks_link]="/tasks?link=customer:5" [documents]="/documents"
                 [documents_search]="/documents/search?q=Mietvertrag")
declare -A muster=([tasks]="Aufgabe [0-9]+" [tasks_link]="Nur Aufgaben zu" [documents]="Dokument [0-9]+"
                   [documents_search]="Ergebnis")
export KH_BENCH_AUFGABEN=$rows
for engine in $engines; do
  bench_datenbank "$engine" 33411 || continue
  KH_BENCH_START_VERSUCHE=3000 bench_server $port_srv 2000 "${extra[@]}"
  bench_anker "$engine"
  echo "== $engine, $rows tasks with $((rows * 3)) links, $rows documents"
  for k in tasks tasks_link documents documents_search; do
    url="http://127.0.0.1:$port_srv${pfad[$k]}"
    bench_check "$k" "$url" 5000 3000000 "${muster[$k]}" -H "User-Agent:" -H "Cookie: $cookie"
    seite=$(bench_rps 1 -H "Cookie: $cookie" "$url")
    read -r nrate zeilen <<< "$("$build/bench/aufgaben_archiv_anker" "${anker[@]}" "$secs" "$k")"
    [ "$zeilen" -gt 0 ] || { echo "Anker $k: keine Zeilen"; exit 1; }
    awk -v k="$k" -v s="$seite" -v a="$nrate" -v n="$nginx_rate" 'BEGIN {
      printf "  %-17s %7.1f pages/s, bare statements %7.1f/s: page/bare %.2f (goal >= 0.5), page/nginx %.4f\n", k, s, a, s / a, s / n }'
  done
  kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
  if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
  rm -f "$work"/bench.db*
done
