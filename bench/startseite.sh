#!/usr/bin/env bash
# The start page (the signed-in dashboard) on SQLite and on MariaDB, wrk at 1
# and 64 connections, with nothing written and while writers create,
# finalise and pay invoices through the same app server (the writers of
# bench/last.sh), beside its anchors in the same run: nginx serving our
# app.css, and the bare SQL of the cards in one statement (what a view asks
# after a change, asked as one statement by the app server without the
# page: GET /__bench/startseite-sql). Prints views per second, the time per
# view at one connection, the ratios, and the statements per view as the
# app server counts them (the marks' read included).
#   bench/startseite.sh [seconds per wrk run, default 10] [further postings, default 20000]
# KH_BENCH_ENGINES (default "sqlite mariadb"), KH_STARTSEITE_SCHREIBER
# (writers, default 8), KH_STARTSEITE_KERNE (cores of each process, default
# 2: the app server, the database, the clients and nginx each get their
# own), KH_STARTSEITE_ERSTER_KERN (first core, default 0), KH_BENCH_BUILD as
# in bench/web.sh, KH_BENCH_PORT (default 18640; nginx takes the next one),
# KH_BENCH_MARIADB_PORT (default 33490).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=10
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then secs=$1; fi
buchungen=${2:-20000}
build=${KH_BENCH_BUILD:-$root/build-bench}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
schreiber=${KH_STARTSEITE_SCHREIBER:-8}
kerne=${KH_STARTSEITE_KERNE:-2}
erster=${KH_STARTSEITE_ERSTER_KERN:-0}
port=${KH_BENCH_PORT:-18640}
port_ngx=$((port + 1))

source "$root/bench/lib.sh"
bench_bauen -j3 --target web_bench_server last_treiber
kerneVon() { echo "$((erster + $1 * kerne))-$((erster + ($1 + 1) * kerne - 1))"; }
kernApp=$(kerneVon 0); kernDb=$(kerneVon 1); kernClients=$(kerneVon 2); kernNgx=$(kerneVon 3)
echo "Kerne: App-Server $kernApp, Datenbank $kernDb, Clients $kernClients, nginx $kernNgx (Last: $(cut -d' ' -f1-3 /proc/loadavg))"

# wrk (in bench_wrk) on the clients' cores.
wrk() { taskset -c "$kernClients" "$(type -P wrk)" "$@"; }
rps() { bench_rps "$@"; }
# Views of one connection, the median of three runs.
rps1() {
  local a b c
  a=$(rps 1 "$@"); b=$(rps 1 "$@"); c=$(rps 1 "$@")
  printf '%s\n' "$a" "$b" "$c" | sort -g | sed -n 2p
}
# Statements per dashboard view since the last call (the app server's count).
anweisungen() {
  curl -s "http://127.0.0.1:$port/__bench/anweisungen" | awk '$1 == "dashboard" { if ($2 > 0) printf "%.1f", $3 / $2; else printf "-" }'
  curl -s "http://127.0.0.1:$port/__bench/anweisungen?neu=1" >/dev/null
}

bench_nginx "$port_ngx" >/dev/null
taskset -cp "$kernNgx" "$ngx" >/dev/null
for p in $(pgrep -P "$ngx"); do taskset -cp "$kernNgx" "$p" >/dev/null; done
bench_check "nginx app.css" "http://127.0.0.1:$port_ngx/static/css/app.css" "$css_size" "$css_size" "."
declare -A ngx_rate
ngx_rate[1]=$(rps1 "http://127.0.0.1:$port_ngx/static/css/app.css")
ngx_rate[64]=$(rps 64 "http://127.0.0.1:$port_ngx/static/css/app.css")
echo "nginx, app.css ($css_size bytes): 1 connection ${ngx_rate[1]} req/s, 64 connections ${ngx_rate[64]} req/s"

declare -A sqlite64=()
for engine in $engines; do
  rm -f "$work"/bench.db*
  dbArgs=(); pruef=(sqlite "$work/bench.db")
  if [ "$engine" = mariadb ]; then
    command -v mariadbd >/dev/null || { echo "mariadb: mariadbd fehlt, übersprungen"; continue; }
    mdb="$work/mariadb"
    line=$(taskset -c "$kernDb" bash "$root/scripts/mariadb-test-server.sh" start "$mdb" "${KH_BENCH_MARIADB_PORT:-33490}")
    dbArgs=(mariadb "${line#KH_TEST_MARIADB=}")
  fi
  KH_BENCH_LAST=$buchungen KH_BENCH_STARTSEITE_ANKER=1 KH_BENCH_START_VERSUCHE=3000 \
    bench_server "$port" 2000 "${dbArgs[@]}"
  taskset -acp "$kernApp" "$srv" >/dev/null
  [ "$engine" = mariadb ] && pruef=(mariadb "${line#KH_TEST_MARIADB=}:$(sed -n 's/^Datenbank: //p' "$work/srv.out")")
  read -r b1 b2 <<< "$(sed -n 's/^Betriebe: //p' "$work/srv.out")"
  read -r k1 k2 <<< "$(sed -n 's/^Kunden: //p' "$work/srv.out")"
  echo "== $engine, $buchungen weitere Buchungen ($(grep "^Anker der Startseite" "$work/srv.log" || echo "ohne Anker"))"
  bench_check "dashboard" "http://127.0.0.1:$port/dashboard" 10000 3000000 "Benchmark GmbH" -H "User-Agent:" -H "Cookie: $cookie"
  # A build from before the anchor has none: its figures are left out.
  mitAnker=0
  curl -s "http://127.0.0.1:$port/__bench/startseite-sql" | grep -q ' Zeilen$' && mitAnker=1
  declare -A ruhig=() schreibend=() anker=() stmts=()
  anweisungen >/dev/null
  ruhig[1]=$(rps1 -H "Cookie: $cookie" "http://127.0.0.1:$port/dashboard")
  ruhig[64]=$(rps 64 -H "Cookie: $cookie" "http://127.0.0.1:$port/dashboard")
  stmts[ruhig]=$(anweisungen)
  anker[1]=0; anker[64]=0
  if [ "$mitAnker" = 1 ]; then
    anker[1]=$(rps1 "http://127.0.0.1:$port/__bench/startseite-sql")
    anker[64]=$(rps 64 "http://127.0.0.1:$port/__bench/startseite-sql")
  fi
  # The writers run through both wrk runs of the dashboard.
  taskset -c "$kernClients" "$build/bench/last_treiber" "$((4 * secs + 5))" "$schreiber" 0 "$b1,$b2" "$k1" "$k2" \
    "127.0.0.1:$port" -- "${pruef[@]}" >"$work/treiber.txt" 2>&1 &
  treiber=$!
  sleep 2
  anweisungen >/dev/null
  schreibend[1]=$(rps1 -H "Cookie: $cookie" "http://127.0.0.1:$port/dashboard")
  schreibend[64]=$(rps 64 -H "Cookie: $cookie" "http://127.0.0.1:$port/dashboard")
  stmts[schreibend]=$(anweisungen)
  wait "$treiber" || { cat "$work/treiber.txt"; echo "Schreiber: Fehler"; exit 1; }
  for c in 1 64; do
    awk -v c="$c" -v d="${ruhig[$c]}" -v s="${schreibend[$c]}" -v a="${anker[$c]}" -v n="${ngx_rate[$c]}" 'BEGIN {
      printf "  %2d connections: nothing written %9.1f views/s (%7.1f µs/view), writers finalising %9.1f views/s (%7.1f µs/view)", c, d, 1e6 * c / d, s, 1e6 * c / s
      if (a > 0) printf "; anchor SQL %9.1f/s", a
      printf "\n      dashboard / nginx static: %.3f quiet, %.3f writing", d / n, s / n
      if (a > 0) printf "; dashboard / anchor SQL: %.3f quiet, %.3f writing", d / a, s / a
      printf "\n" }'
  done
  echo "  statements per view: nothing written ${stmts[ruhig]}, writers finalising ${stmts[schreibend]}"
  echo "  writers: $(sed -n 's/^runden_je_s //p' "$work/treiber.txt") rounds/s, errors $(sed -n 's/^fehler //p' "$work/treiber.txt"); numbers: $(sed -n 's/^nummern //p' "$work/treiber.txt")"
  if [ "$engine" = sqlite ]; then
    sqlite64[ruhig]=${ruhig[64]}; sqlite64[schreibend]=${schreibend[64]}
  elif [ -n "${sqlite64[ruhig]:-}" ]; then
    awk -v d="${ruhig[64]}" -v s="${sqlite64[ruhig]}" -v dw="${schreibend[64]}" -v sw="${sqlite64[schreibend]}" -v d1="${ruhig[1]}" 'BEGIN {
      printf "  %s / sqlite, dashboard 64: %.3f quiet (goal >= 0.5), %.3f writing; time per view at 1: %.0f µs (goal <= 250)\n", "'"$engine"'", d / s, dw / sw, 1e6 / d1 }'
  fi
  kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
  if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; rm -rf "$mdb"; mdb=""; fi
done
