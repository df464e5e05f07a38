#!/usr/bin/env bash
# The server's memory, on each engine, the program started as a server
# would be:
#   - a fresh installation with the demonstration data: the peak of -check
#     and -migrate (/usr/bin/time's maximum resident size), the resident
#     memory 3 s after the port answers (at rest), after 2,000 start pages
#     and 200 invoice lists of a signed-in user on one connection, and after
#     a load of 32 connections on the start page and the invoice list for
#     10 s (wrk);
#   - an installation of 100,000 finalised and paid invoices (300,000
#     postings; bench/last_fuellung.h, written by web_bench_server): -migrate
#     (which sets the kept open amounts the fill leaves out), -migrate again
#     with nothing to do and -check (their time beside their peak), at
#     rest, and after the
#     pages that read the most of the books (the invoice list and its pages
#     1, 100 and 500, the receivables tab, the customer list, the bank
#     accounts page, the start page, the ledger journal), each timed on its
#     first view and again.
# Each figure is VmRSS split into its anonymous part (the heap and the
# stacks: what the program holds), the database file mapped by SQLite's
# readers (pages of the operating system's file cache, shared and dropped
# by the kernel under pressure) and the rest mapped from files (the program
# and its libraries). Prints MB (MiB).
#   bench/speicher.sh [start pages, default 2000] [invoice lists, default 200]
# KH_BENCH_ENGINES (default "sqlite mariadb"), KH_BENCH_RECHNUNGEN (invoices
# of the large installation, default 100000; 0 leaves it out), KH_BENCH_BUILD
# as the others (the program of its Release build), KH_BENCH_PROGRAMM
# (another program to measure on the same installations, e.g. an earlier
# version), KH_BENCH_PORT (default 18750), KH_BENCH_MARIADB_PORT (default
# 33495).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=0
build=${KH_BENCH_BUILD:-$root/build-bench}
startseiten=${1:-2000}
listen=${2:-200}
port=${KH_BENCH_PORT:-18750}
mport=${KH_BENCH_MARIADB_PORT:-33495}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
rechnungen=${KH_BENCH_RECHNUNGEN:-100000}

source "$root/bench/lib.sh"
bench_bauen -j3 --target kontorbuchhaus kh_schema_archive web_bench_server
bin=${KH_BENCH_PROGRAMM:-$build/kontorbuchhaus}
mline=""

# The configuration of the program over the database of DIR, its folders made.
konfiguration() {  # DIR ENGINE [DBNAME]
  mkdir -p "$1/uploads/temp" "$1/backups"
  bench_konfiguration "$1" "$2" "$mline" "${3:-}"
}

# MiB of the resident set of PID: whole, anonymous, the database file of
# DIR mapped, the rest mapped from files.
speicher() {  # PID DIR
  awk -v db="$2/bench.db" '
    /^[0-9a-f]+-[0-9a-f]+ / { datei = ($6 == db) }
    /^Rss:/ { rss += $2; if (datei) dbk += $2 }
    /^Anonymous:/ { anon += $2 }
    END { printf "VmRSS %.1f MB: anonym %.1f, Datenbankdatei %.1f, Programm und Bibliotheken %.1f",
      rss / 1024, anon / 1024, dbk / 1024, (rss - anon - dbk) / 1024 }' "/proc/$1/smaps"
}
hwm() { awk '$1 == "VmHWM:" { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
verbindungen() { find "/proc/$1/fd" -lname "$2/bench.db" 2>/dev/null | wc -l; }
# A command's peak (MiB), time (s) and exit code.
befehl() {  # DIR ARGS...
  local dir=$1 code=0; shift
  (cd "$dir" && /usr/bin/time -f '%M %e' "$bin" -config c.toml "$@" > "$work/befehl.out" 2> "$work/time.err") || code=$?
  tail -1 "$work/time.err" | awk -v c="$code" '{ printf "höchstens %.1f MB in %.2f s%s", $1 / 1024, $2, (c ? " (Ende " c ")" : "") }'
}
# One connection for N views of PATH (curl reuses it for the addresses of one call).
ansehen() {  # PATH N
  local i ok
  for ((i = 0; i < $2; i++)); do printf 'url = "http://127.0.0.1:%s%s"\noutput = "/dev/null"\n' "$port" "$1"; done > "$work/urls.cfg"
  ok=$(curl -s -b "$work/jar" -w '%{http_code}\n' -K "$work/urls.cfg" | grep -c '^200$' || true)
  [ "$ok" = "$2" ] || { echo "$1: nur $ok von $2 Antworten mit 200"; exit 1; }
}
# Milliseconds of one view.
ms() {  # PATH
  curl -s -m 60 -b "$work/jar" -o /dev/null -w '%{http_code} %{time_total}' "http://127.0.0.1:$port$1" |
    awk '{ if ($1 == 200) printf "%.1f", $2 * 1000; else printf "HTTP %s", $1 }'
}
starten() {  # DIR USER
  bench_programm_starten "$bin" "$1" "$port" 6000 "Server"
  sleep 3
  echo "  in Ruhe (3 s nach dem Start): $(speicher "$srv" "$1"); VmHWM $(hwm "$srv") MB; $(verbindungen "$srv" "$1") Verbindungen zur Datei"
  bench_anmelden "$port" "$work/jar" "$2" "Server"
}
stoppen() { kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""; }

echo "Last: $(cut -d' ' -f1-3 /proc/loadavg)"
for engine in $engines; do
  if [ "$engine" = mariadb ]; then
    mdb="$work/mariadb"
    mline=$(KH_MARIADB_OHNE_SYNC=1 KH_MARIADB_PUFFER=1G KH_MARIADB_REDO=256M \
      bash "$root/scripts/mariadb-test-server.sh" start "$mdb" "$mport")
    mline=${mline#KH_TEST_MARIADB=}
  fi

  # The fresh installation with the demonstration data.
  inst="$work/$engine-demo"
  mkdir -p "$inst"
  if [ "$engine" = sqlite ]; then
    sqlite3 -bail "$inst/bench.db" < "$build/schema/stage/sqlite/000_install_full.sql" >/dev/null
  else
    mariadb --no-defaults -S "$mdb/mysqld.sock" -uroot -e "CREATE DATABASE kh_speicher_demo"
    mariadb --no-defaults -S "$mdb/mysqld.sock" -uroot kh_speicher_demo < "$build/schema/stage/mariadb/000_install_full.sql"
  fi
  konfiguration "$inst" "$engine" kh_speicher_demo
  (cd "$inst" && "$bin" -config c.toml -demo-data > demo.out 2>&1) || { cat "$inst/demo.out"; exit 1; }
  (cd "$inst" && "$bin" -config c.toml -set-admin-password -admin-password Benchmark-Passwort-1 > admin.out 2>&1) ||
    { cat "$inst/admin.out"; exit 1; }
  echo "== $engine, frische Installation mit den Beispieldaten"
  echo "  -check: $(befehl "$inst" -check); -migrate: $(befehl "$inst" -migrate)"
  starten "$inst" admin
  bench_check "Startseite" "http://127.0.0.1:$port/dashboard" 10000 3000000 "Neueste Belege" -b "$work/jar"
  t0=$(date +%s.%N)
  ansehen /dashboard "$startseiten"
  ansehen /betriebe/invoices "$listen"
  echo "  nach $startseiten Startseiten und $listen Rechnungslisten ($(awk -v s="$t0" -v e="$(date +%s.%N)" \
    'BEGIN { printf "%.1f", e - s }') s): $(speicher "$srv" "$inst"); VmHWM $(hwm "$srv") MB"
  # The session is bound to the browser's name: wrk sends curl's, which
  # signed in (a page answered with the sign-in's redirect fails the run).
  cookie=$(awk '$6 == "kh_session" { printf "%s=%s", $6, $7 }' "$work/jar")
  ua="curl/$(curl --version | awk 'NR == 1 { print $2 }')"
  [ "$(curl -s -o /dev/null -w '%{http_code}' -A "$ua" -H "Cookie: $cookie" "http://127.0.0.1:$port/dashboard")" = 200 ] ||
    { echo "wrk: die Sitzung gilt nicht"; exit 1; }
  lasten=()
  for pfad in /dashboard /betriebe/invoices; do
    wrk -t4 -c32 -d10s -H "Cookie: $cookie" -H "User-Agent: $ua" "http://127.0.0.1:$port$pfad" \
      > "$work/wrk${#lasten[@]}.out" 2>&1 &
    lasten+=($!)
  done
  wait "${lasten[@]}"
  grep -h "Requests/sec" "$work"/wrk*.out | awk '{ printf "  wrk: %s Anfragen/s\n", $2 }'
  echo "  nach 10 s Last (32 Verbindungen je Startseite und Rechnungsliste): $(speicher "$srv" "$inst"); VmHWM $(hwm "$srv") MB; $(verbindungen "$srv" "$inst") Verbindungen zur Datei"
  sleep 3
  echo "  3 s danach: $(speicher "$srv" "$inst")"
  stoppen

  # The installation of many invoices, written by the load benchmark's fill.
  if [ "$rechnungen" -gt 0 ]; then
    inst="$work/$engine-gross"
    mkdir -p "$inst"
    t0=$(date +%s)
    dbArgs=()
    [ "$engine" = mariadb ] && dbArgs=(mariadb "$mline")
    KH_BENCH_LAST=$((rechnungen * 3)) "$build/bench/web_bench_server" "127.0.0.1:$port" "$inst" 2000 "${dbArgs[@]}" \
      > "$inst/fill.out" 2> "$inst/fill.err" &
    fueller=$!
    for _ in $(seq 1 6000); do
      grep -q '^Cookie: ' "$inst/fill.out" 2>/dev/null && break
      kill -0 "$fueller" 2>/dev/null || { cat "$inst/fill.err"; exit 1; }
      sleep 0.2
    done
    kill "$fueller"; wait "$fueller" 2>/dev/null || true
    name=$(sed -n 's/^Datenbank: //p' "$inst/fill.out")
    konfiguration "$inst" "$engine" "$name"
    echo "== $engine, $rechnungen Rechnungen, $((rechnungen * 3)) Buchungen (gefüllt in $(( $(date +%s) - t0 )) s)"
    # The fill writes no kept open amounts: the update sets them, the
    # second update and the check then have nothing to do.
    echo "  -migrate: $(befehl "$inst" -migrate); noch einmal, ohne etwas zu tun: $(befehl "$inst" -migrate);" \
      "-check: $(befehl "$inst" -check)"
    starten "$inst" bench
    betrieb=$(sed -n 's/^Betriebe: \([0-9]*\).*/\1/p' "$inst/fill.out")
    printf '127.0.0.1\tFALSE\t/\tFALSE\t0\tcurrent_betrieb_id\t%s\n' "$betrieb" >> "$work/jar"
    zeiten=""
    for pfad in /dashboard /betriebe/invoices "/betriebe/invoices?page=100" "/betriebe/invoices?page=500" \
      "/finance/open-items" /betriebe/customers /finance/bank-accounts /finance; do
      erst=$(ms "$pfad"); wieder=$(ms "$pfad")
      zeiten+="${zeiten:+, }$pfad $erst / $wieder"
    done
    echo "  Seiten, ms beim ersten Aufruf / wieder: $zeiten"
    echo "  nach den Seiten: $(speicher "$srv" "$inst"); VmHWM $(hwm "$srv") MB; $(verbindungen "$srv" "$inst") Verbindungen zur Datei"
    [ "$engine" = sqlite ] && echo "  Datenbankdatei: $(du -m "$inst/bench.db" | cut -f1) MB"
    stoppen
    rm -rf "$inst"
  fi
  if [ "$engine" = mariadb ]; then
    bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null
    mdb=""
  fi
done
