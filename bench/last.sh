#!/usr/bin/env bash
# The load of an office that outgrows one machine: writers that create,
# finalise and pay invoices in two businesses (each step followed by the
# invoice's view) and readers on the invoice list, the customer list and the
# dashboard, against SQLite with one app server, MariaDB with one app
# server, and MariaDB with two app servers on one database. Every process
# runs on cores of its own (taskset): the database, each app server and the
# clients get KH_LAST_KERNE cores each, so that a second app server brings
# cores of its own as a second machine would. The database holds N further
# postings of finalised and paid invoices besides. Prints per run the
# throughput (rounds of create, finalise and pay per second, requests per
# second), p50/p95 of the finalisation and of the invoice list, the start
# page's p50 under the load beside its p50 at rest (40 views before the
# load, each the first after a write, as every view under the load is), the
# statements per request (counted by the app servers per kind of request;
# on MariaDB also the server's own count), MariaDB's row lock waits, and the
# checks after the run: every final number once and no gap in a business's
# range, the ledger equal to the documents, the kept counts of the documents
# and totals of the postings equal to what the documents and postings give.
#   bench/last.sh [seconds per run, default 60] [further postings, default 300000]
# KH_LAST_SCHREIBER (default "16 64"), KH_LAST_LESER (default 8),
# KH_LAST_KERNE (cores per process, default 2), KH_LAST_ERSTER_KERN (first
# core used, default 0), KH_LAST_LAEUFE (default "sqlite mariadb1 mariadb2"),
# KH_BENCH_BUILD (a configured build folder instead of build-bench),
# KH_BENCH_PORT (default 18610; the second app server takes the next one),
# KH_BENCH_MARIADB_PORT (default 33470), KH_LAST_VERGLEICH (a commit: each
# MariaDB run is made for this version and for that commit's app server
# beside it, in both orders, "neu" then the commit then the commit then
# "neu"; the commit's program is built once in KH_BENCH_VORRAT, default
# build-bench/vergleich), KH_LAST_LANGSAM=1 (MariaDB logs every statement of
# the timed part; printed: the statements that took its time, summed by
# statement, bench/langsam_zusammen.py). MariaDB runs as a real server, a fresh one for each run
# (its data synced), with a buffer pool of 1 GB, in a folder and on a port
# of its own; the next run starts only once it has ended and its folder is
# gone, so that no run shares its cores with the last one's flushing of
# dirty pages. A run that meets a server of an earlier run still running
# says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
buchungen=${2:-300000}
build=${KH_BENCH_BUILD:-$root/build-bench}
schreiberListe=${KH_LAST_SCHREIBER:-16 64}
leser=${KH_LAST_LESER:-8}
kerne=${KH_LAST_KERNE:-2}
erster=${KH_LAST_ERSTER_KERN:-0}
laeufe=${KH_LAST_LAEUFE:-sqlite mariadb1 mariadb2}
port=${KH_BENCH_PORT:-18610}

source "$root/bench/lib.sh"
srv2=""
last_cleanup() {
  [ -n "$srv2" ] && kill "$srv2" 2>/dev/null || true
  bench_cleanup
}
trap last_cleanup EXIT
bench_bauen -j3 --target web_bench_server last_treiber
vergleich=${KH_LAST_VERGLEICH:-}
declare -A serverVon=([neu]="$build/bench/web_bench_server")
if [ -n "$vergleich" ]; then
  serverVon[$vergleich]="$(bench_programm "${KH_BENCH_VORRAT:-$build/vergleich}" "$vergleich" "" web_bench_server)/bench/web_bench_server"
fi

# Cores n*KH_LAST_KERNE .. of the n-th process.
kerneVon() { echo "$((erster + $1 * kerne))-$((erster + ($1 + 1) * kerne - 1))"; }
# The database, each app server, the clients: processes 0, 1, 2, 3.
kernDb=$(kerneVon 0); kernApp1=$(kerneVon 1); kernApp2=$(kerneVon 2); kernClients=$(kerneVon 3)
echo "Kerne: Datenbank $kernDb, App-Server $kernApp1 und $kernApp2, Clients $kernClients (Last: $(cut -d' ' -f1-3 /proc/loadavg))"

# Each MariaDB run gets a server of its own, in a folder and on a port of
# its own, so that no run meets what the run before left in it (its pages
# in the buffer pool, their flushing, the purge of its dropped database).
# A server with a buffer pool of dirty pages takes a while to end: the next
# run waits for it, since its flushing would take the database's cores.
mdbLine=""; mdbNr=0; mdbPids=()
mdbStarten() {
  # Any server of an earlier run still there is named and waited for.
  for p in "${mdbPids[@]}"; do
    if kill -0 "$p" 2>/dev/null; then
      echo "  Lauf $lauf: der MariaDB-Server eines früheren Laufs lief noch (pid $p), gewartet"
      while kill -0 "$p" 2>/dev/null; do sleep 0.2; done
    fi
  done
  mdbNr=$((mdbNr + 1))
  mdb="$work/mariadb-$mdbNr"
  mdbLine=$(KH_MARIADB_PUFFER=1G KH_MARIADB_REDO=512M taskset -c "$kernDb" bash "$root/scripts/mariadb-test-server.sh" start "$mdb" \
    "$(( ${KH_BENCH_MARIADB_PORT:-33470} + mdbNr ))")
  mdbLine=${mdbLine#KH_TEST_MARIADB=}
  mdbPids+=("$(cat "$mdb/mysqld.pid")")
  # Every connection logs from its start (the switch is the session's, read
  # when it connects); into the server's folder outside the timed part.
  [ -n "${KH_LAST_LANGSAM:-}" ] && mariadb --no-defaults -S "$mdb/mysqld.sock" -uroot -e \
    "SET GLOBAL slow_query_log_file = '$mdb/vorher.log', long_query_time = 0, log_slow_verbosity = 'query_plan,explain', slow_query_log = 1"
  return 0
}
# Stops the run's server and waits until its process has ended (at most
# five minutes; then it is killed), then removes its folder.
mdbStoppen() {
  local pid t0
  pid=$(cat "$mdb/mysqld.pid")
  t0=$(date +%s)
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 1500); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "  MariaDB-Server (pid $pid) endete nicht in fünf Minuten: beendet mit SIGKILL"
    kill -9 "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
  fi
  echo "  MariaDB-Server beendet nach $(( $(date +%s) - t0 )) s"
  rm -rf "$mdb"
  mdb=""
}
mstatus() {  # NAME: the server's global status value
  mariadb --no-defaults -S "$mdb/mysqld.sock" -uroot -N -e "SHOW GLOBAL STATUS LIKE '$1'" | awk '{print $2}'
}

# Starts an app server on CORES at PORT with the environment given before;
# its output in $work/srv$N.out. Waits for its sign-in.
appStarten() {  # N CORES PORT ARGS...
  local n=$1 k=$2 p=$3; shift 3
  taskset -c "$k" "${serverVon[$programm]}" "127.0.0.1:$p" "$appOrdner" 2000 "$@" >"$work/srv$n.out" 2>"$work/srv$n.log" &
  local pid=$!
  for _ in $(seq 1 3000); do
    grep -q '^Cookie: ' "$work/srv$n.out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  grep -q '^Cookie: ' "$work/srv$n.out" || { echo "App-Server $n startete nicht"; cat "$work/srv$n.log"; exit 1; }
  eval "pid$n=$pid"
}
wert() { sed -n "s/^$1: //p" "$2"; }
tabelle() { curl -s "http://127.0.0.1:$1/__bench/anweisungen$2"; }

declare -A ergebnis
for lauf in $laeufe; do
  programme="neu"
  [ -n "$vergleich" ] && [ "$lauf" != sqlite ] && programme="neu $vergleich $vergleich neu"
  for schreiber in $schreiberListe; do
  for programm in $programme; do
    # The app servers of each run keep their database file (SQLite) and
    # their uploads in a folder of the run's own: a run never writes its
    # issued files beside those of the one before, under the same numbers.
    laufNr=$(( ${laufNr:-0} + 1 ))
    appOrdner="$work/app-$laufNr"
    mkdir -p "$appOrdner"
    dbArgs=()
    if [ "$lauf" != sqlite ]; then
      mdbStarten
      dbArgs=(mariadb "$mdbLine")
    fi
    KH_BENCH_LAST=$buchungen appStarten 1 "$kernApp1" "$port" "${dbArgs[@]}"
    srv=$pid1
    cookie=$(wert Cookie "$work/srv1.out")
    read -r b1 b2 <<< "$(wert Betriebe "$work/srv1.out")"
    read -r k1 k2 <<< "$(wert Kunden "$work/srv1.out")"
    ziele=("127.0.0.1:$port")
    if [ "$lauf" = sqlite ]; then
      pruef=(sqlite "$appOrdner/bench.db")
    else
      name=$(wert Datenbank "$work/srv1.out")
      pruef=(mariadb "$mdbLine:$name")
    fi
    if [ "$lauf" = mariadb2 ]; then
      KH_BENCH_VORHANDEN=$name appStarten 2 "$kernApp2" "$((port + 1))" "${dbArgs[@]}"
      srv2=$pid2
      ziele+=("127.0.0.1:$((port + 1))")
    fi
    # Each app server answers the pages of the run before anything is timed.
    for z in "${ziele[@]}"; do
      c=$cookie
      [ "$z" != "127.0.0.1:$port" ] && c=$(wert Cookie "$work/srv2.out")
      bench_check "Rechnungsliste $z" "http://$z/betriebe/invoices" 10000 3000000 "(BL|RA|RB)[-0-9]" -H "User-Agent:" -H "Cookie: $c; current_betrieb_id=$b1"
      bench_check "Startseite $z" "http://$z/dashboard" 10000 3000000 "Benchmark GmbH" -H "User-Agent:" -H "Cookie: $c"
      tabelle "${z##*:}" "?neu=1" >/dev/null
    done
    if [ "$lauf" != sqlite ]; then
      q0=$(mstatus Questions); w0=$(mstatus Innodb_row_lock_waits); t0=$(mstatus Innodb_row_lock_time)
      [ -n "${KH_LAST_LANGSAM:-}" ] && mariadb --no-defaults -S "$mdb/mysqld.sock" -uroot -e \
        "SET GLOBAL slow_query_log_file = '$work/langsam.log'"
    fi
    # The cores each process used during the run: which side is the limit.
    prozesse=("App-Server 1:$srv")
    [ -n "$srv2" ] && prozesse+=("App-Server 2:$srv2")
    [ "$lauf" != sqlite ] && prozesse+=("MariaDB:$(cat "$mdb/mysqld.pid")")
    cpuZeit() { awk '{print $14 + $15}' "/proc/$1/stat"; }
    declare -A cpu0=()
    for p in "${prozesse[@]}"; do cpu0[${p##*:}]=$(cpuZeit "${p##*:}"); done
    start=$(date +%s.%N)
    out=$(taskset -c "$kernClients" "$build/bench/last_treiber" "$secs" "$schreiber" "$leser" "$b1,$b2" "$k1" "$k2" \
      "${ziele[@]}" -- "${pruef[@]}") || { echo "$out"; echo "Lauf $lauf mit $schreiber Schreibern: Fehler"; exit 1; }
    dauer=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')
    if [ "$lauf" != sqlite ] && [ -n "${KH_LAST_LANGSAM:-}" ]; then
      mariadb --no-defaults -S "$mdb/mysqld.sock" -uroot -e "SET GLOBAL slow_query_log_file = '$mdb/nachher.log'"
    fi
    kerneGenutzt=""
    for p in "${prozesse[@]}"; do
      kerneGenutzt+=$(awk -v n="${p%%:*}" -v a="${cpu0[${p##*:}]}" -v b="$(cpuZeit "${p##*:}")" -v t="$(getconf CLK_TCK)" \
        -v d="$dauer" -v k="$kerneGenutzt" 'BEGIN { printf "%s%s %.2f", (length(k) ? ", " : ""), n, (b - a) / t / d }')
    done
    echo "$out" > "$work/treiber-$lauf-$schreiber.txt"
    zeile() { echo "$out" | sed -n "s/^$1 //p"; }
    # The app servers' statements per kind, summed.
    declare -A anfr=() anw=()
    for z in "${ziele[@]}"; do
      while read -r art a s; do
        anfr[$art]=$(( ${anfr[$art]:-0} + a )); anw[$art]=$(( ${anw[$art]:-0} + s ))
      done < <(tabelle "${z##*:}" "")
    done
    je() { awk -v a="${anw[$1]:-0}" -v n="${anfr[$1]:-0}" 'BEGIN { if (n > 0) printf "%.1f", a / n; else printf "-" }'; }
    # Where the handlers' time went (an earlier program answers no such table).
    zeiten=$(for z in "${ziele[@]}"; do curl -s "http://127.0.0.1:${z##*:}/__bench/zeiten"; done | awk '
      NF == 7 && $2 ~ /^[0-9]+$/ { n[$1] += $2; w[$1] += $2 * $3; k[$1] += $2 * $4; q[$1] += $2 * $5
        v[$1] += $2 * $6; m[$1] += $2 * $7 }
      END { for (a in n) if (a == "dashboard" || a == "zahlung" || a == "finalisieren" || a == "rechnungsliste")
        printf "%s %.1f = Kern %.1f + wartend auf Kern %.1f + auf Verbindung %.1f + Datenstand %.1f + sonst blockiert %.1f; ",
          a, w[a] / n[a], k[a] / n[a], q[a] / n[a], v[a] / n[a], m[a] / n[a], (w[a] - k[a] - q[a] - v[a] - m[a]) / n[a] }')
    echo "== $lauf, $schreiber Schreiber, $leser Leser, ${secs} s, $buchungen weitere Buchungen$([ "$programm" = neu ] || echo ", Programm $programm")"
    echo "  Durchsatz: $(zeile runden_je_s) Runden/s (anlegen, finalisieren, zahlen), $(zeile anfragen_je_s) Anfragen/s, Fehler $(zeile fehler)"
    echo "$out" | grep '^fehlertext' | sed 's/^/  /' || true
    for art in finalisieren rechnungsliste rechnung dashboard dashboard_ruhe; do
      echo "  $art: $(zeile "$art")"
    done
    echo "$out" | awk '/^dashboard /{split($3, a, "="); l=a[2]} /^dashboard_ruhe /{split($3, a, "="); r=a[2]}
      END { if (r > 0) printf "  Startseite p50 unter Last / in Ruhe: %.1f (Ziel <= 3)\n", l / r }'
    echo "  Kerne genutzt (von je $kerne): $kerneGenutzt"
    [ -n "$zeiten" ] && echo "  Zeit im Handler (Mittel, ms): $zeiten"
    echo "  Anweisungen je Anfrage: anlegen $(je anlegen), finalisieren $(je finalisieren), zahlung $(je zahlung), rechnung $(je rechnung), rechnungsliste $(je rechnungsliste), kundenliste $(je kundenliste), dashboard $(je dashboard)"
    if [ "$lauf" != sqlite ]; then
      fin=$(echo "$out" | sed -n 's/^finalisieren n=\([0-9]*\).*/\1/p')
      awk -v q=$(( $(mstatus Questions) - q0 )) -v w=$(( $(mstatus Innodb_row_lock_waits) - w0 )) \
        -v t=$(( $(mstatus Innodb_row_lock_time) - t0 )) -v a="$(zeile anfragen)" -v f="$fin" 'BEGIN {
        printf "  MariaDB: %.1f Anweisungen je Anfrage; Zeilensperren: %.2f Wartefälle je Finalisierung, %.1f ms je Wartefall\n",
          q / a, (f > 0 ? w / f : 0), (w > 0 ? t / w : 0) }'
    fi
    echo "  Nummernkreise: $(zeile nummern); Buch gleich Belegen: $(zeile belege); gehaltene Summen: $(zeile summen)"
    if [ "$lauf" != sqlite ] && [ -n "${KH_LAST_LANGSAM:-}" ]; then
      python3 "$root/bench/langsam_zusammen.py" "$work/langsam.log" 20
      rm -f "$work/langsam.log"
    fi
    if [ "$programm" = neu ]; then
      ergebnis[$lauf-$schreiber-runden]=$(zeile runden_je_s)
      ergebnis[$lauf-$schreiber-liste]=$(echo "$out" | sed -n 's/^rechnungsliste .*p50=\([0-9.]*\).*/\1/p')
    fi
    kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
    if [ -n "$srv2" ]; then kill "$srv2"; wait "$srv2" 2>/dev/null || true; srv2=""; fi
    if [ "$lauf" != sqlite ]; then mdbStoppen; fi
    rm -rf "$appOrdner"
  done
  done
done
for schreiber in $schreiberListe; do
  if [ -n "${ergebnis[mariadb2-$schreiber-runden]:-}" ] && [ -n "${ergebnis[mariadb1-$schreiber-runden]:-}" ]; then
    awk -v z="${ergebnis[mariadb2-$schreiber-runden]}" -v e="${ergebnis[mariadb1-$schreiber-runden]}" -v s="$schreiber" 'BEGIN {
      printf "zwei App-Server / einer, MariaDB, %d Schreiber: %.2f (Ziel bei 64 >= 1.5)\n", s, z / e }'
  fi
  if [ -n "${ergebnis[mariadb1-$schreiber-liste]:-}" ] && [ -n "${ergebnis[sqlite-$schreiber-liste]:-}" ]; then
    awk -v m="${ergebnis[mariadb1-$schreiber-liste]}" -v l="${ergebnis[sqlite-$schreiber-liste]}" -v s="$schreiber" 'BEGIN {
      printf "Rechnungsliste p50, MariaDB / SQLite, %d Schreiber: %.2f (Ziel <= 3)\n", s, m / l }'
  fi
done
