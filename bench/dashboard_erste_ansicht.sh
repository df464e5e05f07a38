#!/usr/bin/env bash
# The dashboard's first view after a change that moves the data-state
# counter, at N bookings of the current year on 20 cost centres and M tasks,
# on SQLite and on MariaDB: web_bench_server times the view through the
# router in its own process after each change (by turns a task due
# tomorrow and a booking on a cost centre), beside the views while nothing
# changed, and prints the plan of the cost-centre statement (goal: the first
# view under 50 ms).
#   bench/dashboard_erste_ansicht.sh [rounds, default 20]
# KH_BENCH_BUCHUNGEN_JAHR (default 100000), KH_BENCH_AUFGABEN (default
# 10000), KH_BENCH_ENGINES (default "sqlite mariadb"), KH_BENCH_BUILD as in
# bench/web.sh, KH_BENCH_MARIADB_PORT (default 33407).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=1
runden=${1:-20}
build=${KH_BENCH_BUILD:-$root/build-bench}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
source "$root/bench/lib.sh"
bench_bauen -j4 --target web_bench_server
for engine in $engines; do
  bench_datenbank "$engine" "${KH_BENCH_MARIADB_PORT:-33407}" || continue
  echo "== $engine"
  KH_BENCH_JAHRESBUCHUNGEN=${KH_BENCH_BUCHUNGEN_JAHR:-100000} KH_BENCH_AUFGABEN=${KH_BENCH_AUFGABEN:-10000} \
    KH_BENCH_ERSTE_ANSICHT=$runden "$build/bench/web_bench_server" 127.0.0.1:0 "$work" 1000 "${extra[@]}" \
    2>"$work/srv.log" | grep -v '^Cookie: \|^Datenbank: \|^Betrieb: ' || { cat "$work/srv.log"; exit 1; }
  if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
  rm -f "$work"/bench.db*
done
