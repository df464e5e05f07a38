#!/usr/bin/env bash
# -check and -migrate with nothing to do, this version beside another one
# (KH_BENCH_VERGLEICH, default 96b2703c), on the installations of
# bench/offene_posten.sh (filled by it, KH_BENCH_NUR_FUELLEN=1, and kept in
# $KH_BENCH_VORRAT), at each size given, on SQLite and MariaDB. Each program
# takes a copy of the installation updated by itself, then both run in
# turn, this one first and the other first (KH_BENCH_RUNDEN rounds, default
# 2, each of both orders), each -check and -migrate timed.
#   bench/pruefung.sh [invoices ..., default 1000]
# KH_BENCH_ENGINES (default "sqlite mariadb"), KH_BENCH_MARIADB_PORT
# (default 33492), KH_BENCH_JOBS (compile jobs, default 6).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=1
groessen=("${@:-1000}")
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}
vorrat=${KH_BENCH_VORRAT:-$build/offene_posten_vorrat}
vergleich=${KH_BENCH_VERGLEICH:-96b2703c}
runden=${KH_BENCH_RUNDEN:-2}
port=${KH_BENCH_PORT:-18712}
mport=${KH_BENCH_MARIADB_PORT:-33492}

source "$root/bench/lib.sh"
bench_bauen -j "${KH_BENCH_JOBS:-6}" --target kontorbuchhaus kh_schema_archive
vor=$(bench_programm "$vorrat" "$vergleich" "" kontorbuchhaus)

# The copy of the installation for LABEL.
kopie() {  # ENGINE N LABEL
  local dir="$work/$3"
  rm -rf "$dir"; mkdir -p "$dir"
  if [ "$1" = sqlite ]; then
    cp "$vorrat/$1-$2/bench.db" "$dir/bench.db"
  else
    cp -a "$vorrat/$1-$2/server" "$dir/server"
    rm -f "$dir/server/mysqld.pid" "$dir/server/mysqld.sock"
  fi
}
# Its database started (MariaDB) and its configuration.
starten() {  # ENGINE DIR
  if [ "$1" = mariadb ]; then
    local line
    line=$(KH_MARIADB_PUFFER=512M KH_MARIADB_REDO=256M bash "$root/scripts/mariadb-test-server.sh" start "$2/server" "$mport")
    mdb="$2/server"
    bench_konfiguration "$2" mariadb "$line" kh_bench
  else
    bench_konfiguration "$2" sqlite
  fi
}
anhalten() {  # ENGINE DIR
  if [ "$1" = mariadb ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$2/server" >/dev/null; mdb=""; fi
}
# Milliseconds of one run of PROGRAM with ARGS in DIR (and its exit code).
zeit() {  # DIR PROGRAM ARGS...
  local dir=$1 bin=$2 t0 code=0 aus
  shift 2
  aus="$dir/${1#-}.out"
  t0=$(date +%s%N)
  (cd "$dir" && "$bin" -config c.toml "$@" > "$aus" 2>&1) || code=$?
  echo "$(( ($(date +%s%N) - t0) / 1000000 ))$( [ "$code" = 0 ] || echo " (exit $code: $(tail -1 "$aus"))")"
}

for n in "${groessen[@]}"; do
  for engine in $engines; do
    [ -f "$vorrat/$engine-$n/fill.out" ] || { echo "$engine-$n: keine Füllung (bench/offene_posten.sh mit KH_BENCH_NUR_FUELLEN=1)"; continue; }
    echo "== $engine, $n invoices"
    declare -A prog=([nach]="$build/kontorbuchhaus" [vor]="$vor/kontorbuchhaus")
    declare -A checks=() migs=()
    for label in nach vor; do
      kopie "$engine" "$n" "$label"
      starten "$engine" "$work/$label"
      echo "  $label: update $(zeit "$work/$label" "${prog[$label]}" -migrate) ms"
      anhalten "$engine" "$work/$label"
    done
    for r in $(seq 1 "$runden"); do
      for reihe in "nach vor" "vor nach"; do
        for label in $reihe; do
          starten "$engine" "$work/$label"
          checks[$label]+="$(zeit "$work/$label" "${prog[$label]}" -check) "
          migs[$label]+="$(zeit "$work/$label" "${prog[$label]}" -migrate) "
          anhalten "$engine" "$work/$label"
        done
      done
    done
    for label in nach vor; do
      printf '  %-4s -check %s ms; -migrate with nothing to do %s ms\n' "$label" "${checks[$label]}" "${migs[$label]}"
    done
    tail -1 "$work/nach/check.out" | sed 's/^/  this version'"'"'s -check: /'
    rm -rf "$work/nach" "$work/vor"
    unset prog checks migs
  done
done
