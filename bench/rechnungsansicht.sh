#!/usr/bin/env bash
# One invoice's view (through the router, in one process, no sockets) with
# 2,000 and with 300,000 further postings of other invoices and payments in
# the ledger, on SQLite and on MariaDB: the median time of a view and of the
# invoice's postings read alone (its anchor, checked to give exactly the
# invoice's three postings first), and per engine the ratio of the large
# ledger to the small one (goal: within 1.5).
#   bench/rechnungsansicht.sh [views, default 200] [postings, default "2000 300000"]
# KH_BENCH_ENGINES (default "sqlite mariadb"), KH_BENCH_BUILD, KH_BENCH_MARIADB_PORT (default 33471).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ansichten=${1:-200}
mengen=${2:-2000 300000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}
secs=1
source "$root/bench/lib.sh"
bench_bauen -j3 --target web_bench_server
export KH_MARIADB_PUFFER=${KH_MARIADB_PUFFER:-1G} KH_MARIADB_REDO=${KH_MARIADB_REDO:-512M}
for engine in $engines; do
  bench_datenbank "$engine" "${KH_BENCH_MARIADB_PORT:-33471}" || continue
  declare -A ms=()
  for n in $mengen; do
    rm -f "$work"/bench.db*
    out=$(KH_BENCH_LAST=$n KH_BENCH_ANSICHT=$ansichten "$build/bench/web_bench_server" 127.0.0.1:0 "$work" 2000 "${extra[@]}" 2>"$work/err") ||
      { cat "$work/err"; exit 1; }
    read -r _ alle _ ansicht _ buch <<< "$(echo "$out" | grep '^buchungen ')"
    ms[$n]=$ansicht
    printf "%-8s %7d Buchungen: Ansicht %8.3f ms, Buchungen der Rechnung allein %7.3f ms\n" "$engine" "$alle" "$ansicht" "$buch"
  done
  set -- $mengen
  awk -v a="${ms[$1]}" -v b="${ms[${!#}]}" -v e="$engine" 'BEGIN { printf "%-8s großes / kleines Buch: %.2f (Ziel <= 1.5)\n", e, b / a }'
  if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
done
