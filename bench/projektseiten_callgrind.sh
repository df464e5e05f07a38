#!/usr/bin/env bash
# Instructions per view of the new-entry form or the edit form of a project
# entry, counted by callgrind: web_bench_server fills N projects with ten
# entries each (and the project of 5,000 entries whose forms are shown) and
# renders the page V times through the router in its own process (no
# sockets). The counts stay the same under load, so a step of a few percent
# shows here where wrk's figures swing.
#   bench/projektseiten_callgrind.sh [form|edit, default form] [views, default 20] [projects, default 2000]
# KH_BENCH_CALLGRIND_AUSGABE=DIR keeps the callgrind file there for callgrind_annotate.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seite=${1:-form}
n=${2:-20}
projekte=${3:-2000}
build=${KH_BENCH_BUILD:-$root/build-bench}
secs=1
source "$root/bench/lib.sh"
bench_bauen --target web_bench_server
gross=$((projekte + 1))
# The edit form's entry is the first of the large project: the ten entries
# of each smaller project come first, and the first of its own is open.
declare -A pfad=([form]="/projects/$gross/entries/new" [edit]="/projects/$gross/entries/$((projekte * 10 + 1))/edit")
[ -n "${pfad[$seite]:-}" ] || { echo "unbekannte Seite: $seite (form oder edit)"; exit 2; }
KH_BENCH_PROJEKTE=$projekte bench_callgrind_seite "${pfad[$seite]}" "$n"
awk -v s="$(bench_callgrind_summe ansichten seite)" -v n="$n" 'BEGIN { printf "instructions per view %.0f\n", s / n }'
if [ -n "${KH_BENCH_CALLGRIND_AUSGABE:-}" ]; then cp "$work"/seite.* "$KH_BENCH_CALLGRIND_AUSGABE"/; fi
