#!/usr/bin/env bash
# Instructions per dashboard view, counted by callgrind (deterministic, unlike
# wall time on a shared machine): web_bench_server renders the signed-in
# dashboard N times through the router in its own process (no sockets) over
# a fresh SQLite database; prints the instructions per view and the share of
# template execution.
#   bench/dashboard_callgrind.sh [views, default 20]
# KH_BENCH_BUILD as in bench/web.sh; KH_BENCH_PFAD another page (default /dashboard).
# KH_BENCH_KUNDEN customers of the fill (default 0), KH_BENCH_BANK=0 adds
# 10,000 overdue invoices of three businesses (as bench/bankimport_seite.sh);
# KH_BENCH_MENUE_NEU=1 reads the menu's counters anew for every view, as
# after a commit, and prints their share.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-20}
build=${KH_BENCH_BUILD:-$root/build-bench}
if [ -z "${KH_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DKH_TESTS=OFF -DKH_PACKAGES="" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j3 --target web_bench_server >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
KH_BENCH_ANSICHTEN=$n valgrind --tool=callgrind --callgrind-out-file="$work/cg.%p" \
  "$build/bench/web_bench_server" 127.0.0.1:0 "$work" "${KH_BENCH_KUNDEN:-0}" >"$work/out" 2>"$work/err" || { cat "$work/err"; exit 1; }
cat "$work/out"
dump=$(grep -l "^desc: Trigger: Client Request: ansichten" "$work"/cg.* | head -1)
total=$(awk '/^summary:/ {print $2}' "$dump")
callgrind_annotate --inclusive=yes "$dump" >"$work/annotate" 2>/dev/null
tmpl=$(awk '/kh::tmpl::detail::executeTree\(/ && !x {gsub(",", "", $1); print $1; x = 1}' "$work/annotate")
menue=$(awk '/menuZahlenLesen\(/ && !x {gsub(",", "", $1); print $1; x = 1}' "$work/annotate")
awk -v t="$total" -v n="$n" -v x="${tmpl:-0}" -v m="${menue:-0}" 'BEGIN {
  printf "instructions per view: %.0f\n", t / n
  printf "template execution:    %.0f per view (%.1f %%)\n", x / n, 100 * x / t
  printf "menu counters read:    %.0f per view (%.1f %%)\n", m / n, 100 * m / t
}'
