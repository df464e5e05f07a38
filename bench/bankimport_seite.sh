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
#   bench/bankimport_seite.sh [seconds per run, default 10] [open lines, default 1000]
# KH_BENCH_ENGINES (default "sqlite mariadb"); KH_BENCH_SPUREN=DIR keeps the
# recorded statements there; KH_BENCH_EINZELN=1 names the slowest of them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
offen=${2:-1000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server bankimport_seite_anker sql_spur kh_schema_archive -j3
port_srv=18625
port_ngx=18626
echo "load: $(uptime)"
bench_nginx_anker $port_ngx

# "Zuordenbare Rechnungen buchen" over the open lines: one POST, answered
# after every line with a proposal resting on more than the amount is
# booked, each in a transaction of its own. Run twice on the same state
# (restored in between): first with its statements recorded, then timed.
# Anchor: those statements, writes too, run bare in one transaction on a
# copy of the state before.
sammel_buchen() {  # ENGINE
  local csrf spur="$work/spur_${1}_sammel.sql" name="" a1 a2
  csrf=$(echo "$cookie" | tr ';' '\n' | sed -n 's/^ *kh_csrf=//p' | tail -1)
  buchen() {
    curl -s -o /dev/null -w '%{http_code} %{time_total} %{redirect_url}' -H "User-Agent:" -H "Cookie: $cookie" \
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
for engine in $engines; do
  for n in "$offen" $((offen / 10)); do
    extra=()
    anker=(sqlite "$work/bench.db")
    if [ "$engine" = mariadb ]; then
      command -v mariadbd >/dev/null || { echo "mariadb: mariadbd fehlt, übersprungen"; continue 2; }
      mdb="$work/mariadb"
      line=$(bash "$root/scripts/mariadb-test-server.sh" start "$mdb" 33427)
      extra=(mariadb "${line#KH_TEST_MARIADB=}")
      # The general log records a prepared statement with its values only
      # when it was on as the statement was prepared: on from the start,
      # written nowhere until the recorded request.
      madmin -e "SET GLOBAL log_output = 'NONE'; SET GLOBAL general_log = 1"
    fi
    export KH_BENCH_BANK=$n
    KH_SQL_SPUR="$work/spur.sql" LD_PRELOAD="$build/bench/libsql_spur.so" KH_BENCH_START_VERSUCHE=3000 \
      bench_server $port_srv 2000 "${extra[@]}"
    if [ "$engine" = mariadb ]; then anker=(mariadb "${line#KH_TEST_MARIADB=}:$(sed -n 's/^Datenbank: //p' "$work/srv.out")"); fi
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
    [ "$n" = "$offen" ] && sammel_buchen "$engine"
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
