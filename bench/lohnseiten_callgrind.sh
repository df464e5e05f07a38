#!/usr/bin/env bash
# Instructions per view of the week page or the payroll month, counted by
# callgrind beside those of one round of their anchor (lohnseiten_anker) on
# the same SQLite database: web_bench_server fills N employees with 200 time
# rows each and renders the page V times through the router in its own
# process (no sockets), then the anchor runs its statements V times.
#   bench/lohnseiten_callgrind.sh [woche|lohn, default woche] [views, default 20] [employees, default 200]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seite=${1:-woche}
n=${2:-20}
leute=${3:-200}
build=${KH_BENCH_BUILD:-$root/build-bench}
secs=1
source "$root/bench/lib.sh"
bench_bauen --target web_bench_server lohnseiten_anker
declare -A pfad=([woche]="/projects/zeit/woche?mitarbeiter=1&woche=2026-03-09" [lohn]="/projects/lohn?betrieb=1&monat=2026-03")
KH_BENCH_LOHN=$leute bench_callgrind_seite "${pfad[$seite]}" "$n"
KH_ANKER_RUNDEN=$n valgrind --tool=callgrind --callgrind-out-file="$work/anker.%p" \
  "$build/bench/lohnseiten_anker" sqlite "$work/bench.db" 0 "$seite" >"$work/out" 2>"$work/err" || { cat "$work/err"; exit 1; }
cat "$work/out"
awk -v s="$(bench_callgrind_summe ansichten seite)" -v a="$(bench_callgrind_summe runden anker)" -v n="$n" 'BEGIN {
  printf "instructions per view %.0f, per anchor round %.0f: page/anchor %.2f\n", s / n, a / n, s / a }'
if [ -n "${KH_BENCH_CALLGRIND_AUSGABE:-}" ]; then cp "$work"/seite.* "$work"/anker.* "$KH_BENCH_CALLGRIND_AUSGABE"/; fi
