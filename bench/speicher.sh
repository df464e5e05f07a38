#!/usr/bin/env bash
# The server's memory: the program started as a server would be on a fresh
# SQLite installation with the demonstration data, its resident memory
# (VmRSS, and the anonymous part of it) 3 s after the port answers, then
# after 2,000 start pages and 200 invoice lists of a signed-in user; beside
# the peak of two commands on the same installation (-check and -migrate,
# /usr/bin/time's maximum resident size). Prints MB (MiB).
#   bench/speicher.sh [start pages, default 2000] [invoice lists, default 200]
# KH_BENCH_BUILD as the others (the program of its Release build),
# KH_BENCH_PROGRAMM (another program to measure on the same installation,
# e.g. an earlier version), KH_BENCH_PORT (default 18750).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=0
build=${KH_BENCH_BUILD:-$root/build-bench}
startseiten=${1:-2000}
listen=${2:-200}
port=${KH_BENCH_PORT:-18750}

source "$root/bench/lib.sh"
bench_bauen -j3 --target kontorbuchhaus kh_schema_archive

inst="$work/inst"
mkdir -p "$inst"
sqlite3 -bail "$inst/bench.db" < "$build/schema/stage/sqlite/000_install_full.sql" >/dev/null
{
  printf '[db]\ndriver = "sqlite"\n[db.sqlite]\npath = "%s/bench.db"\n' "$inst"
  printf '[app]\nbase_url = "http://127.0.0.1:%s"\nbind = "127.0.0.1:%s"\nencryption_key = "%s"\n' "$port" "$port" \
    "5e0b2c7a9d1f4e8b3a6c0d9f2e7b1a4c8d3f6e0b9a2c5d8f1e4b7a0c3d6f9e2b"
  printf 'open_browser = false\ntimezone = "Europe/Berlin"\n[paths]\nuploads = "%s/uploads"\nbackups = "%s/backups"\n' \
    "$inst" "$inst"
  printf 'temp = "%s/uploads/temp"\n[tls]\nenabled = false\n' "$inst"
} > "$inst/c.toml"
bin=${KH_BENCH_PROGRAMM:-$build/kontorbuchhaus}
(cd "$inst" && "$bin" -config c.toml -demo-data > demo.out 2>&1) || { cat "$inst/demo.out"; exit 1; }
(cd "$inst" && "$bin" -config c.toml -set-admin-password -admin-password Benchmark-Passwort-1 \
  > admin.out 2>&1) || { cat "$inst/admin.out"; exit 1; }

# MiB of a /proc/PID/status field.
feld() { awk -v f="$2:" '$1 == f { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
anonym() { awk '$1 == "Anonymous:" { printf "%.1f", $2 / 1024 }' "/proc/$1/smaps_rollup"; }
# The peak of a command, MiB.
befehl() {  # ARGS...
  local kb
  kb=$(cd "$inst" && { /usr/bin/time -f '%M' "$bin" -config c.toml "$@" > /dev/null 2> "$work/time.err"; tail -1 "$work/time.err"; })
  awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }'
}

echo "Last: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "-check: höchstens $(befehl -check) MB; -migrate: höchstens $(befehl -migrate) MB"

bench_programm_starten "$bin" "$inst" "$port" 3000 "Server"
sleep 3
verbindungen() { find "/proc/$srv/fd" -lname "$inst/bench.db" 2>/dev/null | wc -l; }
echo "in Ruhe (3 s nach dem Start): VmRSS $(feld "$srv" VmRSS) MB, davon anonym $(anonym "$srv") MB; VmHWM $(feld "$srv" VmHWM) MB; $(verbindungen) Verbindungen zur Datenbank"

jar="$work/jar"
bench_anmelden "$port" "$jar" admin "Server"
bench_check "Startseite" "http://127.0.0.1:$port/dashboard" 10000 3000000 "Neueste Belege" -b "$jar"
bench_check "Rechnungsliste" "http://127.0.0.1:$port/betriebe/invoices" 10000 3000000 "Rechnungen" -b "$jar"
# One connection for all views (curl reuses it for the addresses of one call).
adressen() {  # PATH N
  local i
  for ((i = 0; i < $2; i++)); do printf 'url = "http://127.0.0.1:%s%s"\noutput = "/dev/null"\n' "$port" "$1"; done
}
t0=$(date +%s.%N)
adressen /dashboard "$startseiten" > "$work/startseiten.cfg"
adressen /betriebe/invoices "$listen" > "$work/listen.cfg"
ok=$(curl -s -b "$jar" -w '%{http_code}\n' -K "$work/startseiten.cfg" | grep -c '^200$' || true)
ok2=$(curl -s -b "$jar" -w '%{http_code}\n' -K "$work/listen.cfg" | grep -c '^200$' || true)
[ "$ok" = "$startseiten" ] && [ "$ok2" = "$listen" ] || { echo "nur $ok Startseiten und $ok2 Listen mit 200"; exit 1; }
dauer=$(awk -v s="$t0" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
echo "nach $startseiten Startseiten und $listen Rechnungslisten ($dauer s): VmRSS $(feld "$srv" VmRSS) MB, davon anonym" \
  "$(anonym "$srv") MB; VmHWM $(feld "$srv" VmHWM) MB"
sleep 3
echo "3 s danach: VmRSS $(feld "$srv" VmRSS) MB, davon anonym $(anonym "$srv") MB; $(verbindungen) Verbindungen zur Datenbank"
