#!/usr/bin/env bash
# A year's export for the tax advisor (batches of outgoing and incoming
# invoices and the journal, master data, GoBD tables, one ZIP) beside, in
# the same run, its anchor: sqlite3 -csv of the same rows (invoices with
# their items, incoming invoices with theirs, bookings, customers) through
# iconv -t WINDOWS-1252 and zip. Rates in rows per second; peak memory of
# the export. Goal: the export at least a third of the anchor's rate.
#   bench/steuerberater.sh [invoices, default 100000] [incoming, default 50000] [bookings, default 1000000]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
inv=${1:-100000}
inc=${2:-50000}
bok=${3:-1000000}
build=${KH_BENCH_BUILD:-$root/build-bench}
if [ -z "${KH_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DKH_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target steuerberater_export >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db="$work/bench.db"
"$build/bench/steuerberater_export" "$db" "$inv" "$inc" "$bok" >"$work/erzeugt"  # makes the data (first run)
read -r zeilen gobd sek bytes _ kb heap <<<"$("$build/bench/steuerberater_export" "$db")"
# The anchor must see the rows the export wrote.
anker_zeilen=$(sqlite3 "$db" "SELECT (SELECT COUNT(*) FROM documents) + (SELECT COUNT(*) FROM incoming_invoices) + (SELECT COUNT(*) FROM bookings)")
[ "$zeilen" = "$anker_zeilen" ] || { echo "Export $zeilen Zeilen, Anker $anker_zeilen"; exit 1; }
start=$(date +%s.%N)
sqlite3 -csv "$db" "SELECT d.*, i.* FROM documents d JOIN document_items i ON i.document_id = d.id" | iconv -t WINDOWS-1252 >"$work/a.csv"
sqlite3 -csv "$db" "SELECT r.*, i.* FROM incoming_invoices r JOIN incoming_invoice_items i ON i.incoming_invoice_id = r.id" | iconv -t WINDOWS-1252 >"$work/b.csv"
sqlite3 -csv "$db" "SELECT * FROM bookings" | iconv -t WINDOWS-1252 >"$work/c.csv"
sqlite3 -csv "$db" "SELECT * FROM customers" | iconv -t WINDOWS-1252 >"$work/d.csv"
(cd "$work" && zip -q anker.zip a.csv b.csv c.csv d.csv)
ende=$(date +%s.%N)
awk -v z="$zeilen" -v g="$gobd" -v s="$sek" -v a0="$start" -v a1="$ende" -v kb="$kb" -v by="$bytes" -v hp="$heap" 'BEGIN {
  a = a1 - a0
  printf "export: %d batch rows (+%d GoBD rows) in %.2f s = %.0f rows/s, archive %.1f MB, peak memory %.0f MB (heap %.0f MB, the rest mapped database pages)\n", z, g, s, z / s, by / 1048576, kb / 1024, hp / 1024
  printf "anchor (sqlite3 -csv | iconv | zip): %.2f s = %.0f rows/s\n", a, z / a
  printf "export/anchor %.2f (goal >= 0.33)\n", (z / s) / (z / a) }'
