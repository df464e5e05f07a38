#!/usr/bin/env bash
# wrk against the bank import list /finance/bank-import (tabs "incoming"
# and "booked") with N open and N/2 booked statement lines, 10,000 open
# invoices of three businesses and 2,000 recognition rules, on SQLite and
# MariaDB, beside nginx serving our app.css and, as the anchor, the
# statements one request of the page ran (recorded on SQLite by sql_spur
# preloaded into the server, on MariaDB by the server's general log) run
# bare through the client library (bankimport_seite_anker), in one run; and
# the same page with a tenth of the lines, to show that a page's work and
# its statement count do not grow with the lines (rows are built for the 25
# lines of the page only). Every URL is checked first. Then "Zuordenbare
# Rechnungen buchen" over the open lines beside its statements run bare in
# one transaction.
# First, per engine, the upload of a camt.053 of 100,000 entries (zipped, as
# the upload takes it) into an empty bank account and then of another one
# into the account that holds those lines, each beside `xmllint --stream
# --noout` of the same XML file in the same run (goal: half its rate), while
# a signed-in page of another business is asked for every 100 ms (goal: p99
# under 200 ms); on MariaDB then the database server's own cost of storing
# those rows (einfuege_boden).
#   bench/bankimport_seite.sh [seconds per run, default 10] [open lines, default 1000]
# KH_BENCH_ENGINES (default "sqlite mariadb"); KH_BENCH_SPUREN=DIR keeps the
# recorded statements there; KH_BENCH_EINZELN=1 names the slowest of them;
# KH_BENCH_IMPORT_ZEILEN (default 100000, 0 leaves the import out);
# KH_BENCH_MARIADB_PUFFER and KH_BENCH_MARIADB_REDO (default 1G and 256M):
# the buffer pool and redo log of the import's MariaDB server;
# KH_BENCH_NUR_IMPORT=1 runs the import alone; KH_BENCH_SAMMEL=0 leaves out
# "Zuordenbare Rechnungen buchen" (the list pages alone); KH_BENCH_PLAENE=1 shows the
# plans of its statements on the filled account; KH_BENCH_PERF=PREFIX records
# each upload's server (on MariaDB the database server too, into PREFIX.<upload>.db)
# with `perf record $KH_BENCH_PERF_ARGS` into PREFIX.<upload>;
# KH_BENCH_CALLGRIND=1 counts instructions of the uploads alone, for a server
# started under `valgrind --tool=callgrind --instr-atstart=no` (KH_BENCH_SERVER).
# KH_BENCH_SYNC=1 traces each upload's server with strace (slow: its times
# then mean nothing) and prints its syncs and the bytes it wrote per file.
# Every upload prints the bytes the server wrote, those it sent to the disk
# and, on SQLite, the write-ahead log's largest size during it and after.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
offen=${2:-1000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server bankimport_seite_anker sql_spur kh_schema_archive -j3
# KH_BENCH_SERVER=FILE: that build of the server instead (old and new
# alternating in one series).
# It is removed at the end, so that the next run builds its own again.
if [ -n "${KH_BENCH_SERVER:-}" ]; then
  cp "$KH_BENCH_SERVER" "$build/bench/web_bench_server"
  trap 'bench_cleanup; rm -f "$build/bench/web_bench_server"' EXIT
fi
port_srv=${KH_BENCH_PORT:-18625}
port_ngx=$((port_srv + 1))
echo "load: $(uptime)"
bench_nginx_anker $port_ngx

# "Zuordenbare Rechnungen buchen" over the open lines: one POST, answered
# after every line with a proposal resting on more than the amount is
# booked, each in a transaction of its own. Run twice on the same state
# (restored in between): first with its statements recorded, then timed.
# The answer of a form post as "code seconds target kind=message ...": the
# pages pass their messages as a one-shot flash cookie (URL-encoded JSON),
# not in the target's address.
antwort_mit_meldung() {  # curl arguments ...
  local kopf a
  kopf=$(mktemp)
  a=$(curl -s -o /dev/null -D "$kopf" -w '%{http_code} %{time_total} %{redirect_url}' "$@")
  echo "$a $(grep -i '^set-cookie: kh_flash=' "$kopf" | sed 's/^[^=]*=//; s/;.*//' | python3 -c '
import json, sys, urllib.parse
v = sys.stdin.read().strip()
print(" ".join(m["type"] + "=" + m["message"] for m in json.loads(urllib.parse.unquote(v))) if v else "")')"
  rm -f "$kopf"
}

# Anchor: those statements, writes too, run bare in one transaction on a
# copy of the state before.
sammel_buchen() {  # ENGINE
  local csrf spur="$work/spur_${1}_sammel.sql" name="" a1 a2
  csrf=$(echo "$cookie" | tr ';' '\n' | sed -n 's/^ *kh_csrf=//p' | tail -1)
  buchen() {
    antwort_mit_meldung -H "User-Agent:" -H "Cookie: $cookie" \
      --data "csrf_token=$csrf&back_tab=incoming" "http://127.0.0.1:$port_srv/finance/bank-import/book-proposals"
  }
  if [ "$1" = sqlite ]; then
    sqlite3 "$work/bench.db" ".backup '$work/vorher.db'"
    cp "$work/vorher.db" "$work/anker.db"
    : > "$work/spur.sql"
    kill -USR1 "$srv"; a1=$(buchen); kill -USR1 "$srv"
    mv "$work/spur.sql" "$spur"
    sqlite3 "$work/bench.db" ".restore '$work/vorher.db'"
    ziel=(sqlite "$work/anker.db")
  else
    name=$(sed -n 's/^Datenbank: //p' "$work/srv.out")
    mariadb-dump --no-defaults -S "$mdb/mysqld.sock" -uroot --single-transaction "$name" > "$work/vorher.sql"
    madmin -e "CREATE DATABASE \`${name}_anker\`"
    madmin "${name}_anker" < "$work/vorher.sql"
    madmin -e "TRUNCATE TABLE mysql.general_log; SET GLOBAL log_output = 'TABLE'"
    a1=$(buchen)
    madmin -e "SET GLOBAL log_output = 'NONE'"
    madmin -N -B -r -e "SELECT CONCAT(CONVERT(argument USING utf8mb4), CHAR(10), CHAR(30)) FROM mysql.general_log
      WHERE command_type IN ('Query', 'Execute') AND user_host NOT LIKE 'root%'" > "$spur"
    madmin "$name" < "$work/vorher.sql"
    ziel=(mariadb "${line#KH_TEST_MARIADB=}:${name}_anker")
  fi
  a2=$(buchen)
  local n1 n2
  # "N Position(en) den zugehörigen …": a success, or a warning when some failed.
  n1=$(echo "$a1" | grep -oE '(success|warning)=[0-9]+' | cut -d= -f2 || true)
  n2=$(echo "$a2" | grep -oE '(success|warning)=[0-9]+' | cut -d= -f2 || true)
  if [ "${a2%% *}" != 303 ] || [ -z "$n2" ] || [ "$n1" != "$n2" ]; then
    echo "Sammelbuchung: $a1 / $a2"; exit 1
  fi
  echo "$a2" | grep -q "warning=" && echo "  (some lines failed: ${a2:0:300})"
  [ -n "${KH_BENCH_SPUREN:-}" ] && cp "$spur" "$KH_BENCH_SPUREN/"
  read -r asek asaetze aschreib <<< "$("$build/bench/bankimport_seite_anker" "${ziel[@]}" "$spur" 0 transaktion)"
  [ "${aschreib:-0}" -gt 0 ] || { echo "Anker Sammelbuchung: keine Schreibanweisung"; exit 1; }
  local t2; t2=$(echo "$a2" | cut -d' ' -f2)
  awk -v n="$n2" -v t="$t2" -v a="$asek" -v q="$asaetze" -v w="$aschreib" 'BEGIN {
    printf "  book-proposals: %d lines booked in %.2f s (%.1f lines/s); its %d statements (%d writes) bare in one transaction %.2f s (%.1f lines/s): page/bare %.2f\n", n, t, n / t, q, w, a, n / a, a / t }'
  echo "  load: $(uptime | sed 's/.*load average: //')"
  if [ -n "$name" ]; then madmin -e "DROP DATABASE \`${name}_anker\`"; fi
  rm -f "$work/vorher.db" "$work/anker.db" "$work/vorher.sql" "$spur"
}

declare -A zaehlung
madmin() { mariadb --no-defaults -S "$mdb/mysqld.sock" -uroot "$@"; }

# The import stage. Two uploads of the same account with different
# movements, written by the generator of the tests; each is a ZIP of two
# statements of half the entries (an archive entry may inflate to 64 MB, a
# statement of 100,000 entries is larger).
import_zeilen=${KH_BENCH_IMPORT_ZEILEN:-100000}
if [ "$import_zeilen" -gt 0 ]; then
  seed=71
  for s in a b; do
    mkdir -p "$work/auszug_$s"
    for h in 1 2; do
      python3 "$root/tests/bankauszuege/erzeugen.py" "$work/gen" $((import_zeilen / 2)) $seed
      mv "$work/gen/camt053_08.xml" "$work/auszug_$s/teil$h.xml"
      seed=$((seed + 1))
    done
    (cd "$work/auszug_$s" && zip -q -1 "$work/auszug_$s.zip" teil1.xml teil2.xml)
  done
  rm -rf "$work/gen"
  echo "camt.053 of $import_zeilen entries in two statements: $(cat "$work/auszug_a/"teil*.xml | wc -c) bytes, zipped $(stat -c %s "$work/auszug_a.zip")"
fi

# Seconds of `xmllint --stream --noout` of the XML files, the best of three.
xmllint_sekunden() {  # FILES...
  local best="" t
  for _ in 1 2 3; do
    t=$( { /usr/bin/time -f %e xmllint --stream --noout "$@" >/dev/null; } 2>&1 | tail -1)
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

# One upload of ZIP into the bank account KONTO while a page of another
# business is asked for every 100 ms; prints the figures.
import_hochladen() {  # NAME ZIP XML_DIR KONTO PROBE_URL
  local name=$1 zip=$2 xml=$3 konto=$4 probe=$5 csrf antwort lint
  csrf=$(echo "$cookie" | tr ';' '\n' | sed -n 's/^ *kh_csrf=//p' | tail -1)
  lint=$(xmllint_sekunden "$xml"/teil*.xml)
  : > "$work/probe.txt"
  local cpu_vor db_vor scan_vor redo_vor
  cpu_vor=$(cpu_ticks "$srv"); db_vor=$(cpu_ticks "$(db_pid)"); scan_vor=$(tabellenlesen); redo_vor=$(redo_bytes)
  local geschrieben_vor platte_vor wal_max=0 w
  geschrieben_vor=$(geschrieben "$srv"); platte_vor=$(geschrieben "$srv" write_bytes)
  local perf="" perf_db=""
  if [ -n "${KH_BENCH_PERF:-}" ]; then
    perf record -q ${KH_BENCH_PERF_ARGS:-} -p "$srv" -o "$KH_BENCH_PERF.$(echo "$name" | tr -c 'a-z0-9\n' '_')" 2>/dev/null &
    perf=$!
    # On MariaDB the database server too, into PREFIX.<upload>.db.
    if [ -n "${mdb:-}" ]; then
      perf record -q ${KH_BENCH_PERF_ARGS:-} -p "$(db_pid)" -o "$KH_BENCH_PERF.$(echo "$name" | tr -c 'a-z0-9\n' '_').db" 2>/dev/null &
      perf_db=$!
    fi
    sleep 0.5
  fi
  [ -n "${KH_BENCH_CALLGRIND:-}" ] && callgrind_control -i on "$srv" >/dev/null
  local spur=""
  if [ -n "${KH_BENCH_SYNC:-}" ]; then
    strace -f -qq -y -e trace=fsync,fdatasync,write,pwrite64,writev -p "$srv" -o "$work/sync.txt" 2>/dev/null &
    spur=$!
    sleep 0.5
  fi
  antwort_mit_meldung -H "User-Agent:" -H "Cookie: $cookie" \
    -F "csrf_token=$csrf" -F "bank_account_id=$konto" -F "format=camt053" -F "return_to=/finance/bank-import" \
    -F "import_file=@$zip;type=application/zip" "http://127.0.0.1:$port_srv/finance/bank-import/upload" > "$work/upload.txt" &
  local hoch=$!
  while kill -0 "$hoch" 2>/dev/null; do
    curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -H "User-Agent:" -H "Cookie: $cookie" "$probe" >> "$work/probe.txt"
    w=$(wal_bytes); [ "$w" -gt "$wal_max" ] && wal_max=$w
    sleep 0.1
  done
  wait "$hoch" || true
  if [ -n "$perf" ]; then kill -INT "$perf"; wait "$perf" || true; fi
  if [ -n "$perf_db" ]; then kill -INT "$perf_db"; wait "$perf_db" || true; fi
  if [ -n "$spur" ]; then
    kill -INT "$spur"; wait "$spur" || true
    echo "    syncs during the upload (KH_BENCH_SYNC, slowed by strace): $(grep -oE 'sync\([0-9]+<[^>]*>' "$work/sync.txt" |
      sed 's/.*<//; s/>$//' | sort | uniq -c | awk '{ printf "%s%d x %s", (NR > 1 ? ", " : ""), $1, $2 }')"
    echo "    bytes written per file: $(grep -E '^[0-9]+ +(write|pwrite64|writev)\(' "$work/sync.txt" |
      sed -E 's/^[0-9]+ +[a-z0-9]+\([0-9]+<([^>]*)>.*= ([0-9]+)$/\1 \2/' | grep -E ' [0-9]+$' |
      awk '{ b[$1] += $2 } END { for (f in b) printf "%s %.0f MB; ", f, b[f] / 1048576 }')"
  fi
  if [ -n "${KH_BENCH_CALLGRIND:-}" ]; then callgrind_control -i off "$srv" >/dev/null; callgrind_control -d "$srv" >/dev/null; fi
  local cpu_s db_s
  cpu_s=$(( $(cpu_ticks "$srv") - cpu_vor )); db_s=$(( $(cpu_ticks "$(db_pid)") - db_vor ))
  local geschrieben_mb=$(( ($(geschrieben "$srv") - geschrieben_vor) / 1048576 ))
  local platte_mb=$(( ($(geschrieben "$srv" write_bytes) - platte_vor) / 1048576 ))
  local scan=$(( $(tabellenlesen) - scan_vor ))
  local redo_mb=$(( ($(redo_bytes) - redo_vor) / 1048576 ))
  antwort=$(cat "$work/upload.txt")
  if [ "${antwort%% *}" != 303 ] || ! echo "$antwort" | grep -q "success=" ; then
    echo "Upload $name: $antwort"; exit 1
  fi
  if grep -qv '^200 ' "$work/probe.txt"; then echo "Probe $probe: $(grep -v '^200 ' "$work/probe.txt" | head -3)"; exit 1; fi
  local gespeichert t
  gespeichert=$(echo "$antwort" | grep -oE 'success=[0-9]+' | cut -d= -f2)
  t=$(echo "$antwort" | cut -d' ' -f2)
  sort -n -k2 "$work/probe.txt" | awk -v n="$import_zeilen" -v t="$t" -v l="$lint" -v name="$name" -v g="$gespeichert" \
      -v c="$cpu_s" -v d="$db_s" -v w="$geschrieben_mb" -v pl="$platte_mb" -v wm="$wal_max" -v wn="$(wal_bytes)" -v hz="$(getconf CLK_TCK)" -v mdb="${mdb:-}" -v s="$scan" -v rd="$redo_mb" '
    { z[NR] = $2 } END {
      i = int(NR * 0.99); if (i < 1) i = 1; if (i > NR) i = NR
      printf "  import %-22s %d entries (%s stored) in %.2f s (%.0f/s); xmllint --stream %.2f s (%.0f/s): import/xmllint %.2f (goal >= 0.5); page of another business every 100 ms: %d probes, p99 %.0f ms, max %.0f ms (goal p99 < 200)\n",
        name, n, g, t, n / t, l, n / l, l / t, NR, z[i] * 1000, z[NR] * 1000
      printf "    CPU of the server %.2f s, written by it %d MB (%d MB sent to the disk)", c / hz, w, pl
      if (mdb == "") printf ", write-ahead log at most %.0f MB during it, %.0f MB after", wm / 1048576, wn / 1048576
      if (mdb != "") printf ", of the database server %.2f s (%.1f us per stored line), rows it stepped through %d, redo log written %d MB", d / hz, (g > 0 ? d / hz / g * 1e6 : 0), s, rd
      printf "\n" }'
}

# User and system CPU ticks of a process (0 without one).
cpu_ticks() {  # PID
  if [ -n "$1" ] && [ -r "/proc/$1/stat" ]; then awk '{ print $14 + $15 }' "/proc/$1/stat"; else echo 0; fi
}
# Bytes a process wrote through write calls (the database and its log), or
# with write_bytes those it caused to be sent to the disk.
geschrieben() {  # PID [FIELD]
  if [ -n "$1" ] && [ -r "/proc/$1/io" ]; then awk -v f="${2:-wchar}:" '$1 == f { print $2 }' "/proc/$1/io"; else echo 0; fi
}
# Size of SQLite's write-ahead log (0 on MariaDB).
wal_bytes() {
  if [ -z "${mdb:-}" ] && [ -f "$work/bench.db-wal" ]; then stat -c %s "$work/bench.db-wal"; else echo 0; fi
}
# Bytes of redo log the MariaDB server has written so far (0 on SQLite).
redo_bytes() {
  if [ -n "${mdb:-}" ]; then
    madmin -N -B -e "SELECT VARIABLE_VALUE FROM information_schema.global_status WHERE VARIABLE_NAME = 'INNODB_LSN_CURRENT'"
  else echo 0; fi
}
db_pid() { [ -n "${mdb:-}" ] && [ -f "$mdb/mysqld.pid" ] && cat "$mdb/mysqld.pid"; true; }
# Rows the MariaDB server stepped through after the first of a scan or a
# range so far (0 on SQLite): the upload's look-ups find a few rows each,
# so the count grows by those and the probe pages' few thousand, not with
# the lines stored (a look-up that walks the table shows in millions).
tabellenlesen() {
  if [ -n "${mdb:-}" ]; then
    madmin -N -B -e "SELECT SUM(VARIABLE_VALUE) FROM information_schema.global_status WHERE VARIABLE_NAME IN
      ('HANDLER_READ_NEXT', 'HANDLER_READ_RND_NEXT')"
  else echo 0; fi
}

# The plans of the import's statements on the filled account: the look-up
# of stored lines by day and amount (two ranges, as the import asks them),
# and the indexes and triggers every inserted line maintains.
import_plaene() {  # ENGINE
  local paar1 paar2 sql
  paar1=$(abfrage "$1" "SELECT transaction_date, amount FROM bank_import_transactions ORDER BY id LIMIT 1" | tr '\t|' '  ')
  paar2=$(abfrage "$1" "SELECT transaction_date, amount FROM bank_import_transactions ORDER BY id DESC LIMIT 1" | tr '\t|' '  ')
  bereich() { awk -v d="$1" -v a="$2" 'BEGIN { printf "(t.`transaction_date` = \x27%s\x27 AND t.`amount` BETWEEN %.3f AND %.3f)", substr(d, 1, 10), a - 0.005, a + 0.005 }'; }
  local zeilen="\`bank_import_transactions\` t"
  # MariaDB is told the index, as the import tells it.
  [ "$1" = mariadb ] && zeilen="$zeilen FORCE INDEX (\`idx_import_tx_tag_betrag\`)"
  sql="SELECT t.\`transaction_date\`, t.\`import_id\`, t.\`id\`, t.\`reference\` FROM $zeilen WHERE $(bereich $paar1) OR $(bereich $paar2) ORDER BY t.\`id\`"
  echo "  plan of the look-up of stored lines ($1):"
  if [ "$1" = sqlite ]; then
    sqlite3 "$work/bench.db" "EXPLAIN QUERY PLAN $sql" | sed 's/^/    /'
    echo "  indexes and triggers kept per inserted line: $(sqlite3 "$work/bench.db" "SELECT group_concat(name, ', ') FROM pragma_index_list('bank_import_transactions')"); triggers: $(sqlite3 "$work/bench.db" "SELECT COALESCE(group_concat(name, ', '), 'none') FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'bank_import_transactions'")"
    # An insert with its values searches nothing: SQLite shows no plan for it.
    echo "    insert: $(sqlite3 "$work/bench.db" "EXPLAIN QUERY PLAN INSERT INTO bank_import_transactions (import_id, transaction_date, amount, status) VALUES (1, '2026-01-01', 1, 'new')" | tr '\n' ' ')(no plan: nothing searched)"
  else
    abfrage "$1" "EXPLAIN $sql" | sed 's/^/    /'
    echo "  indexes and triggers kept per inserted line: $(abfrage "$1" "SELECT GROUP_CONCAT(DISTINCT index_name) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'bank_import_transactions'"); triggers: $(abfrage "$1" "SELECT COALESCE(GROUP_CONCAT(trigger_name), 'none') FROM information_schema.triggers WHERE event_object_schema = DATABASE() AND event_object_table = 'bank_import_transactions'")"
    echo "    insert: $(abfrage "$1" "EXPLAIN INSERT INTO bank_import_transactions (import_id, transaction_date, amount, status) VALUES (1, '2026-01-01', 1, 'new')" | tr '\n' ' ')"
  fi
}

# What the database server spends on storing the rows alone: the last
# upload's rows copied inside the server (INSERT … SELECT, no client, no
# statement per row) into a table with the same columns and indexes (its
# foreign keys left out: they cost nothing measurable here), in transactions
# of the import's 5,000 lines; beside it the upload's own CPU of the
# database server. The upload cannot take less than this.
einfuege_boden() {
  local name cpu_vor cpu grenzen
  name=$(sed -n 's/^Datenbank: //p' "$work/srv.out")
  # The ids of the last upload's rows need not follow one another (the
  # server reserves ids ahead for an array of rows): its parts of 5,000
  # rows are bounded by every 5,000th of its ids.
  grenzen=$(madmin -N -B "$name" -e "SELECT id FROM bank_import_transactions WHERE import_id =
    (SELECT MAX(import_id) FROM bank_import_transactions) ORDER BY id" | awk 'NR == 1 { print $1 - 1 } NR % 5000 == 0 { print }
    { letzte = $1 } END { if (NR % 5000) print letzte }')
  madmin "$name" -e "CREATE TABLE bank_import_boden LIKE bank_import_transactions"
  cpu_vor=$(cpu_ticks "$(db_pid)")
  echo "$grenzen" | awk 'NR > 1 { printf "START TRANSACTION; INSERT INTO bank_import_boden SELECT * FROM bank_import_transactions WHERE id > %s AND id <= %s; COMMIT;\n", vorige, $1 } { vorige = $1 }' |
    madmin "$name"
  cpu=$(( $(cpu_ticks "$(db_pid)") - cpu_vor ))
  local kopiert; kopiert=$(madmin -N -B "$name" -e "SELECT COUNT(*) FROM bank_import_boden")
  [ "$kopiert" = "$import_zeilen" ] || { echo "Boden: $kopiert statt $import_zeilen Zeilen kopiert"; exit 1; }
  madmin "$name" -e "DROP TABLE bank_import_boden"
  awk -v c="$cpu" -v hz="$(getconf CLK_TCK)" -v n="$kopiert" 'BEGIN {
    printf "  the same %d rows copied inside the database server (INSERT ... SELECT, same indexes): %.2f s of its CPU\n", n, c / hz }'
}

# The import stage of one engine: its own server with an empty account.
import_messen() {  # ENGINE
  local extra=() konto zweiter
  if [ "$1" = mariadb ]; then
    command -v mariadbd >/dev/null || { echo "mariadb: mariadbd fehlt, übersprungen"; return; }
    mdb="$work/mariadb"
    # Two statements of 100,000 lines and their indexes do not fit into the
    # test server's small buffer pool; a real server's holds them. Nor does
    # an upload's redo (some 40 MB, "redo log written" below) fit into the
    # test server's redo log of 16 MB: the server then writes pages out to
    # move its checkpoint every few thousand rows, and the writers wait for
    # it. A real server's redo log is larger than its default of 96 MB
    # (here a quarter of the buffer pool).
    line=$(KH_MARIADB_PUFFER=${KH_BENCH_MARIADB_PUFFER:-1G} KH_MARIADB_REDO=${KH_BENCH_MARIADB_REDO:-256M} \
      bash "$root/scripts/mariadb-test-server.sh" start "$mdb" "${KH_BENCH_MARIADB_PORT:-33427}")
    extra=(mariadb "${line#KH_TEST_MARIADB=}")
  fi
  if [ "$1" = sqlite ]; then
    KH_SQL_SPUR="$work/spur.sql" LD_PRELOAD="$build/bench/libsql_spur.so" KH_BENCH_BANK=0 KH_BENCH_START_VERSUCHE=3000 \
      bench_server $port_srv 2000
  else
    KH_BENCH_BANK=0 KH_BENCH_START_VERSUCHE=3000 bench_server $port_srv 2000 "${extra[@]}"
  fi
  abfrage() {
    if [ "$1" = sqlite ]; then sqlite3 "$work/bench.db" "$2"
    else madmin -N -B "$(sed -n 's/^Datenbank: //p' "$work/srv.out")" -e "$2"; fi
  }
  konto=$(abfrage "$1" "SELECT id FROM bank_accounts WHERE name = 'Hausbank'")
  zweiter=$(abfrage "$1" "SELECT id FROM betriebe WHERE name = 'Zweitbetrieb KG'")
  local probe="http://127.0.0.1:$port_srv/betriebe/$zweiter/edit"
  bench_check "page of another business" "$probe" 2000 5000000 "Zweitbetrieb" -H "User-Agent:" -H "Cookie: $cookie"
  echo "== $1, import of $import_zeilen entries"
  import_hochladen "into an empty account" "$work/auszug_a.zip" "$work/auszug_a" "$konto" "$probe"
  echo "  lines of the account: $(abfrage "$1" "SELECT COUNT(*) FROM bank_import_transactions t JOIN bank_imports i ON i.id = t.import_id WHERE i.bank_account_id = $konto")"
  import_hochladen "into an account of $import_zeilen" "$work/auszug_b.zip" "$work/auszug_b" "$konto" "$probe"
  # The list of the imported lines, as the user sees it after the uploads:
  # page 1 of each tab, the best and the median of five requests.
  local tab ms
  for tab in incoming outgoing; do
    ms=$(for _ in 1 2 3 4 5; do
      curl -s -o /dev/null -w '%{time_total}\n' -H "User-Agent:" -H "Cookie: $cookie" \
        "http://127.0.0.1:$port_srv/finance/bank-import?tab=$tab"
    done | sort -n | awk '{ t[NR] = $1 * 1000 } END { printf "best %.1f ms, median %.1f ms", t[1], t[3] }')
    echo "  page 1 of $tab over the imported lines: $ms"
    # On SQLite that page's statements bare as its anchor, the slowest
    # named with KH_BENCH_EINZELN=1.
    if [ "$1" = sqlite ]; then
      : > "$work/spur.sql"
      kill -USR1 "$srv"
      curl -s -o /dev/null -H "User-Agent:" -H "Cookie: $cookie" "http://127.0.0.1:$port_srv/finance/bank-import?tab=$tab"
      kill -USR1 "$srv"
      mv "$work/spur.sql" "$work/spur_import_$tab.sql"
      [ -n "${KH_BENCH_SPUREN:-}" ] && cp "$work/spur_import_$tab.sql" "$work/bench.db" "$KH_BENCH_SPUREN/"
      read -r arate azeilen _ _ <<< "$("$build/bench/bankimport_seite_anker" sqlite "$work/bench.db" "$work/spur_import_$tab.sql" 2)"
      awk -v a="$arate" -v z="$azeilen" 'BEGIN { printf "    its statements bare: %.1f ms (%d rows)\n", 1000 / a, z }'
      [ -n "${KH_BENCH_EINZELN:-}" ] && "$build/bench/bankimport_seite_anker" sqlite "$work/bench.db" "$work/spur_import_$tab.sql" 2 einzeln
    fi
  done
  [ -n "${KH_BENCH_PLAENE:-}" ] && import_plaene "$1"
  [ "$1" = mariadb ] && einfuege_boden
  echo "  load: $(uptime | sed 's/.*load average: //')"
  kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
  if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
  rm -f "$work"/bench.db*
}
if [ "$import_zeilen" -gt 0 ]; then
  for engine in $engines; do import_messen "$engine"; done
fi
[ -n "${KH_BENCH_NUR_IMPORT:-}" ] && { echo "load: $(uptime)"; exit 0; }
for engine in $engines; do
  for n in "$offen" $((offen / 10)); do
    bench_datenbank "$engine" "${KH_BENCH_MARIADB_PORT:-33427}" || continue 2
    if [ "$engine" = mariadb ]; then
      # The general log records a prepared statement with its values only
      # when it was on as the statement was prepared: on from the start,
      # written nowhere until the recorded request.
      madmin -e "SET GLOBAL log_output = 'NONE'; SET GLOBAL general_log = 1"
    fi
    export KH_BENCH_BANK=$n
    KH_SQL_SPUR="$work/spur.sql" LD_PRELOAD="$build/bench/libsql_spur.so" KH_BENCH_START_VERSUCHE=3000 \
      bench_server $port_srv 2000 "${extra[@]}"
    bench_anker "$engine"
    echo "== $engine, $n open and $((n / 2)) booked lines, 10000 open invoices, 2000 rules"
    for tab in incoming booked; do
      url="http://127.0.0.1:$port_srv/finance/bank-import?tab=$tab"
      bench_check "$tab" "$url" 5000 50000000 "bankzeile" -H "User-Agent:" -H "Cookie: $cookie"
      # One request's statements, after the warm one of the check.
      spur="$work/spur_${engine}_${n}_$tab.sql"
      if [ "$engine" = sqlite ]; then
        : > "$work/spur.sql"
        kill -USR1 "$srv"
        curl -s -o /dev/null -H "User-Agent:" -H "Cookie: $cookie" "$url"
        kill -USR1 "$srv"
        mv "$work/spur.sql" "$spur"
      else
        madmin -e "TRUNCATE TABLE mysql.general_log; SET GLOBAL log_output = 'TABLE'"
        curl -s -o /dev/null -H "User-Agent:" -H "Cookie: $cookie" "$url"
        madmin -e "SET GLOBAL log_output = 'NONE'"
        # Each statement of the server's connections with its values, in
        # the order run (the log table keeps the order of writing).
        madmin -N -B -r -e "SELECT CONCAT(CONVERT(argument USING utf8mb4), CHAR(10), CHAR(30)) FROM mysql.general_log
          WHERE command_type IN ('Query', 'Execute') AND user_host NOT LIKE 'root%'" > "$spur"
      fi
      [ -n "${KH_BENCH_SPUREN:-}" ] && cp "$spur" "$KH_BENCH_SPUREN/"
      anweisungen=$(grep -c $'^\x1e$' "$spur" || true)
      zaehlung[$engine,$tab,$n]=$anweisungen
      # The anchor must read the page's lines and the open invoices it compares.
      grep -q 'FROM `bank_import_transactions` bit' "$spur" || { echo "Anker $tab: keine Zeilenabfrage aufgezeichnet"; exit 1; }
      seite=$(bench_rps 1 -H "Cookie: $cookie" "$url")
      read -r arate azeilen asaetze aschreib <<< "$("$build/bench/bankimport_seite_anker" "${anker[@]}" "$spur" "$secs")"
      [ "$azeilen" -gt 0 ] || { echo "Anker $tab: keine Zeilen"; exit 1; }
      awk -v t="$tab" -v s="$seite" -v a="$arate" -v z="$azeilen" -v q="$anweisungen" -v w="$aschreib" -v ng="$nginx_rate" 'BEGIN {
        printf "  %-9s %7.1f pages/s; %d statements per request (%d BEGIN, COMMIT or writes not replayed), bare %7.1f/s (%d rows): page/bare %.2f (goal >= 0.5), page/nginx %.4f\n", t, s, q, w, a, z, s / a, s / ng }'
      # KH_BENCH_EINZELN=1: the statements that take longest, bare.
      [ -n "${KH_BENCH_EINZELN:-}" ] && "$build/bench/bankimport_seite_anker" "${anker[@]}" "$spur" 2 einzeln
    done
    echo "  load: $(uptime | sed 's/.*load average: //')"
    [ "$n" = "$offen" ] && [ "${KH_BENCH_SAMMEL:-1}" != 0 ] && sammel_buchen "$engine"
    kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
    if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
    rm -f "$work"/bench.db*
  done
  for tab in incoming booked; do
    a=${zaehlung[$engine,$tab,$offen]:-}; b=${zaehlung[$engine,$tab,$((offen / 10))]:-}
    [ -n "$a" ] && [ -n "$b" ] && echo "  $engine $tab: $a statements per request at $offen open lines, $b at $((offen / 10))$([ "$a" -gt "$b" ] && echo ' (GROWS with the lines)')"
  done
done
echo "load: $(uptime)"
