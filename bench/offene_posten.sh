#!/usr/bin/env bash
# The pages that show open amounts, on installations a business ten years
# on would have, written by the previous version of the program and then
# updated by this one, at each size given, on SQLite and MariaDB.
#
# Fill: the program of KH_BENCH_VORVERSION (default ee76e6bf, the last
# version before the kept open amount; its source from git, built in
# $KH_BENCH_VORRAT with bench/offene_posten_alt/) posts N invoices through
# its repositories (half of them paid, in full or within the discount, a
# part paid, credit notes, down payments released in their final invoices),
# N/5 supplier invoices booked and half paid, further postings of the bank
# account up to 300,000, drafts and a 40-line bank import naming open
# invoices; then its daily run marks the overdue invoices. Each filled
# installation is kept in $KH_BENCH_VORRAT and taken again by later runs.
#
# Measured on a copy, for this program and for the one of KH_BENCH_VERGLEICH
# (default ac2c7e0c, the version before the open-amount reader; empty: left
# out), each started as a server would be: the start (this version: the
# update, until the port answers), then every page that shows open amounts
# on its first view after a write of the documents (by another connection)
# and again (median of 3; curl gives up after 60 s) (the searches: by part
# of an open invoice's number, by a name many customers share and by one
# customer's; the receivables, the invoice list and the overdue tab on a
# deep page asked directly and as the link of the page before gives it, and
# asked directly with a filter (the receivables from a day, the invoice
# list's tab of open invoices and its order by customer, the overdue
# invoices due for a dunning); the
# supplier invoices by part of a number and of a supplier's name; the bank
# accounts, whose other postings the copy assigns to the account as
# statement lines' bookings carry it; the list of the 40 bank lines and
# their run's page of proposals; a page that shows nothing but the menu), a
# part payment of 10,00 through the invoice's form and a finalisation
# through its button (median of 3), the rules run with one released rule
# that matches no line (median of 3), and -check; beside the anchor of bare
# SQL written for the benchmark that reads the shown rows by index
# (bench/offene_posten_anker.cpp).
#   bench/offene_posten.sh [invoices ..., default 1000]
# KH_BENCH_ENGINES (default "sqlite mariadb"), KH_BENCH_ANKER_SEKUNDEN (default 3),
# KH_BENCH_JOBS (compile jobs of the builds, default 6), KH_BENCH_PORT and
# KH_BENCH_MARIADB_PORT (defaults 18711, 33491), KH_BENCH_NUR_FUELLEN=1
# (fills the installations that are missing and ends: the long part, done
# ahead of the measurements).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${KH_BENCH_ANKER_SEKUNDEN:-3}
groessen=("${@:-1000}")
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}
vorrat=${KH_BENCH_VORRAT:-$build/offene_posten_vorrat}
vorversion=${KH_BENCH_VORVERSION:-ee76e6bf}
vergleich=${KH_BENCH_VERGLEICH-ac2c7e0c}
port=${KH_BENCH_PORT:-18711}
mport=${KH_BENCH_MARIADB_PORT:-33491}

source "$root/bench/lib.sh"
[ -n "${KH_BENCH_NUR_FUELLEN:-}" ] ||
  bench_bauen -j "${KH_BENCH_JOBS:-6}" --target kontorbuchhaus offene_posten_anker kh_schema_archive
mkdir -p "$vorrat"

# The program of a commit, built once in $vorrat (its own source tree from
# git, the fill of bench/offene_posten_alt/ added to its benchmarks).
programm() {  # COMMIT TARGET...
  local c=$1; shift
  bench_programm "$vorrat" "$c" "bench/offene_posten_alt/offene_posten_fuellen.cpp bench/offene_posten_alt/offene_posten_fuellen.cmake" "$@"
}


# The filled installation of ENGINE with N invoices in $vorrat/ENGINE-N:
# bench.db, or a MariaDB server's folder; fill.out names what was made.
fuellen() {  # ENGINE N
  local ziel="$vorrat/$1-$2" alt
  [ -f "$ziel/fill.out" ] && return 0
  alt=$(programm "$vorversion" offene_posten_fuellen kontorbuchhaus)
  rm -rf "$ziel.tmp"; mkdir -p "$ziel.tmp"
  local start line="" name=kh_bench
  start=$(date +%s)
  if [ "$1" = sqlite ]; then
    "$alt/bench/offene_posten_fuellen" "$2" sqlite "$ziel.tmp/bench.db" > "$ziel.tmp/fill.out" 2> "$ziel.tmp/fill.err"
  else
    line=$(KH_MARIADB_OHNE_SYNC=1 KH_MARIADB_PUFFER=512M KH_MARIADB_REDO=256M \
      bash "$root/scripts/mariadb-test-server.sh" start "$ziel.tmp/server" "$mport")
    "$alt/bench/offene_posten_fuellen" "$2" mariadb "${line#KH_TEST_MARIADB=}:$name" > "$ziel.tmp/fill.out" \
      2> "$ziel.tmp/fill.err"
    echo "Datenbank: $name" >> "$ziel.tmp/fill.out"
  fi
  # The daily run of that version, as it ran every day of those years.
  bench_konfiguration "$ziel.tmp" "$1" "$line" "$name"
  (cd "$ziel.tmp" && "$alt/kontorbuchhaus" cron betrieb_tasks -config c.toml > cron.out 2>&1)
  [ -n "$line" ] && bash "$root/scripts/mariadb-test-server.sh" stop "$ziel.tmp/server" >/dev/null
  rm -f "$ziel.tmp/c.toml"
  echo "Füllzeit: $(( $(date +%s) - start )) s" >> "$ziel.tmp/fill.out"
  mv "$ziel.tmp" "$ziel"
}

# Milliseconds of one request (or "> 60 s", "HTTP nnn").
ms() {  # curl arguments...
  local r
  r=$(curl -s -m 60 -b "$work/jar" -c "$work/jar" -o "$work/answer" -w '%{http_code} %{time_total}' "$@" || true)
  case "$r" in
    200\ *|303\ *) awk -v t="${r#* }" 'BEGIN { printf "%.1f", t * 1000 }' ;;
    000\ *) echo "> 60 s" ;;
    *) echo "HTTP ${r%% *}" ;;
  esac
}
median() {
  local v
  for v in "$@"; do [[ $v =~ ^[0-9.]+$ ]] || { echo "$v"; return; }; done
  printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'
}
# One value read by another connection.
abfrage() {  # SQL
  if [ "$engine" = sqlite ]; then sqlite3 "$run/bench.db" ".timeout 10000" "$1"
  else mariadb --no-defaults -S "$run/server/mysqld.sock" -uroot kh_bench -N -e "$1"; fi
}
# A write of the documents by another connection: the next view is the
# first after a write (kept figures and counters read afresh).
schreiben() {
  if [ "$engine" = sqlite ]; then
    sqlite3 "$run/bench.db" ".timeout 10000" \
      "UPDATE documents SET reference = reference WHERE id = (SELECT MAX(id) FROM documents)" >/dev/null
  else
    mariadb --no-defaults -S "$run/server/mysqld.sock" -uroot kh_bench -e \
      "UPDATE documents SET reference = reference WHERE id = (SELECT m FROM (SELECT MAX(id) m FROM documents) x); UPDATE datenstand SET stand = stand + 1 WHERE id IN (1, 64)"
  fi
}

# The business's and the customers' master data that a finalisation through
# the page asks for (an installation filled before they were written gets
# them on its copy; the invoices stay as they are).
stammdaten() {
  abfrage "UPDATE betriebe SET legal_name = 'Benchmark GmbH', address_line1 = 'Werkstattweg 3', postal_code = '10115', city = 'Berlin', country = 'DE', email = 'rechnung@benchmark.example', phone = '+49 30 1234567', contact_name = 'Erika Span', tax_number = '27/123/45678', vat_id = 'DE136695976', bank_iban = 'DE02120300000000202051', bank_bic = 'BYLADEM1001', bank_account_holder = 'Benchmark GmbH', electronic_address = 'rechnung@benchmark.example', electronic_address_scheme = 'EM' WHERE legal_name IS NULL OR legal_name = ''" >/dev/null
  abfrage "INSERT INTO customer_addresses (customer_id, address_type, is_default, company, first_name, last_name, street, house_number, zip_code, city, country) SELECT c.id, 'both', 1, c.company_name, c.first_name, c.last_name, 'Hauptstraße', '12a', '80331', 'München', 'DE' FROM customers c WHERE NOT EXISTS (SELECT 1 FROM customer_addresses a WHERE a.customer_id = c.id)" >/dev/null
  # The bank account's other postings as bookings of statement lines carry
  # it: assigned to the account (the bank accounts' list reads them).
  abfrage "UPDATE bookings SET bank_account_id = (SELECT id FROM bank_accounts WHERE name = 'Hausbank') WHERE bank_account_id IS NULL AND description LIKE 'Kontoumsatz %'" >/dev/null
  # One released recognition rule, of a payer none of the lines names.
  abfrage "INSERT INTO bank_import_rules (label, match_name, direction, credit_account_id, is_active, auto_book, hit_count, betrieb_id) SELECT 'Niemand', 'NIEMAND VON NIRGENDWO', 'credit', (SELECT id FROM chart_of_accounts WHERE account_number = '8400'), 1, 1, 3, (SELECT MIN(id) FROM betriebe) WHERE NOT EXISTS (SELECT 1 FROM bank_import_rules WHERE label = 'Niemand')" >/dev/null
  # A tenth as many paid invoices as the fill made, due after every open
  # one (invoices paid ahead of a long term): the receivables' last pages go
  # on past them.
  local nr
  if [ "$engine" = sqlite ]; then nr="'BZ-' || s.i"; else nr="CONCAT('BZ-', s.i)"; fi
  abfrage "INSERT INTO documents (betrieb_id, document_type, document_number, document_date, due_date, status, is_locked, customer_id, subtotal_net, tax_total, total_gross, paid_amount) SELECT (SELECT MIN(id) FROM betriebe), 'invoice', $nr, '2026-12-01', '2031-06-30', 'paid', 1, (SELECT MIN(id) FROM customers), 100, 19, 119, 119 FROM $(zaehler $((n / 10))) WHERE NOT EXISTS (SELECT 1 FROM documents WHERE document_number = 'BZ-1')" >/dev/null
}
# Rows i = 1..N of a counting source on the engine.
zaehler() {  # N
  if [ "$engine" = sqlite ]; then echo "(WITH RECURSIVE z(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM z WHERE i < $1) SELECT i FROM z) s"
  else echo "(SELECT seq AS i FROM seq_1_to_$1) s"; fi
}
# The place of the open invoice 60 rows before the last of the receivables'
# order, as their paging links carry it: the page after it holds the last
# open invoices, and then only the paid ones are due.
stelle() {
  local r
  r=$(abfrage "SELECT due_date, id FROM documents WHERE document_type = 'invoice' AND is_locked = 1 AND status <> 'draft' AND customer_id IS NOT NULL AND (open_amount > 0.005 OR open_amount < -0.005 OR (open_amount IS NULL AND status IN ('open', 'sent', 'partially_paid', 'overdue') AND ABS(total_gross - paid_amount) > 0.005)) ORDER BY due_date DESC, id DESC LIMIT 1 OFFSET 60" | tr '|\t' '  ')
  set -- $r
  echo "${1:0:10}.$2"
}

# The link of a deep page as the page before it gives it (the page goes on
# from that page's last row): "page=N&von=N-1&letzt=PLACE", N lowered to the
# last page. The receivables (100 rows a page, by due date and id), the
# invoice list (50 a page, newest first) and the overdue tab (100 a page, by
# due date and number).
naechste_seite() {  # LIST N
  local bedingung ordnung spalten je n zeilen r
  case "$1" in
    forderungen)
      bedingung="document_type = 'invoice' AND is_locked = 1 AND status <> 'draft' AND customer_id IS NOT NULL AND (open_amount > 0.005 OR open_amount < -0.005 OR (open_amount IS NULL AND status IN ('open', 'sent', 'partially_paid', 'overdue') AND ABS(total_gross - paid_amount) > 0.005))"
      ordnung="due_date, id"; spalten="due_date, id"; je=100 ;;
    rechnungen)
      bedingung="COALESCE(is_provisional, 0) = 0 AND document_type NOT IN ('offer', 'delivery_note', 'self_billing') AND betrieb_id = (SELECT MIN(id) FROM betriebe)"
      ordnung="document_date DESC, id DESC"; spalten="document_date, id"; je=50 ;;
    ueberfaellig)
      bedingung="betrieb_id = (SELECT MIN(id) FROM betriebe) AND document_type = 'invoice' AND is_locked = 1 AND status IN ('open', 'sent', 'partially_paid', 'overdue') AND due_date IS NOT NULL AND due_date < '$(date +%F)' AND customer_id IS NOT NULL AND (open_amount > 0.004 OR (open_amount IS NULL AND total_gross - paid_amount > 0.004))"
      ordnung="due_date, document_number"; spalten="due_date, document_number"; je=100 ;;
  esac
  zeilen=$(abfrage "SELECT COUNT(*) FROM documents WHERE $bedingung")
  n=$2
  [ $(( (zeilen + je - 1) / je )) -lt "$n" ] && n=$(( (zeilen + je - 1) / je ))
  [ "$n" -lt 2 ] && { echo "page=1"; return; }
  r=$(abfrage "SELECT $spalten FROM documents WHERE $bedingung ORDER BY $ordnung LIMIT 1 OFFSET $(( (n - 1) * je - 1 ))" | tr '|\t' '  ')
  set -- $r
  echo "page=$n&von=$((n - 1))&letzt=${1:0:10}.$2"
}

# One program on a copy of the installation: its start, the pages, the
# writes through the pages and -check.
messen() {  # PROGRAM-BUILD LABEL
  local bin=$1/kontorbuchhaus label=$2 line="" t0 start_ms
  run="$work/run"
  rm -rf "$run"; mkdir -p "$run"
  if [ "$engine" = sqlite ]; then
    cp "$quelle/bench.db" "$run/bench.db"
  else
    cp -a "$quelle/server" "$run/server"
    rm -f "$run/server/mysqld.pid" "$run/server/mysqld.sock"
    line=$(KH_MARIADB_PUFFER=512M KH_MARIADB_REDO=256M bash "$root/scripts/mariadb-test-server.sh" start "$run/server" "$mport")
    mdb="$run/server"
  fi
  bench_konfiguration "$run" "$engine" "$line" kh_bench
  stammdaten
  t0=$(date +%s%N)
  bench_programm_starten "$bin" "$run" "$port" 18000 "$label"
  start_ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  local fuellung
  fuellung=$(sed -n 's/.*\[SCHEMA\] \(Offene Beträge von [0-9]* Belegen\).*/\1/p' "$run/srv.err" | head -1)
  echo "  $label: start until the port answers $start_ms ms${fuellung:+ ($fuellung gesetzt)}"
  bench_anmelden "$port" "$work/jar" bench "$label"
  local base="http://127.0.0.1:$port" seite name pfad erst wieder e w suche
  # A search for an open invoice's number less its last digit: its ten
  # neighbours, about half of them open.
  suche=$(abfrage "SELECT document_number FROM documents WHERE id = $rechnung")
  suche=${suche%?}
  local letzt
  letzt=$(stelle)
  for seite in "Offene Posten, Forderungen|/finance/open-items?tab=receivables" \
               "Forderungen, Seite nach einer Stelle|/finance/open-items?tab=receivables&page=3&von=2&letzt=$letzt" \
               "Forderungen, Seite 250|/finance/open-items?tab=receivables&page=250" \
               "Forderungen ab einem Tag, Seite 250|/finance/open-items?tab=receivables&date_from=2017-01-01&page=250" \
               "Forderungen, Seite 250 nach 249|/finance/open-items?tab=receivables&$(naechste_seite forderungen 250)" \
               "Forderungen, Seite 500 nach 499|/finance/open-items?tab=receivables&$(naechste_seite forderungen 500)" \
               "Forderungen, Kundenname, viele|/finance/open-items?tab=receivables&q=Nachname1" \
               "Forderungen, Kundenname, einer|/finance/open-items?tab=receivables&q=Nachname499" \
               "Offene Posten, Verbindlichkeiten|/finance/open-items?tab=liabilities" \
               "Rechnungsliste|/betriebe/invoices" \
               "Rechnungsliste, Seite 250|/betriebe/invoices?page=250" \
               "Rechnungsliste, Reiter Offen, S. 250|/betriebe/invoices?page=250&pay%5B%5D=open&pay%5B%5D=sent&pay%5B%5D=partially_paid&pay%5B%5D=overdue" \
               "Rechnungsliste nach Kunde, S. 250|/betriebe/invoices?page=250&sort=customer&dir=asc" \
               "Rechnungsliste, Seite 250 nach 249|/betriebe/invoices?$(naechste_seite rechnungen 250)" \
               "Rechnungsliste, Seite 500 nach 499|/betriebe/invoices?$(naechste_seite rechnungen 500)" \
               "Rechnungsliste, Kundenname, viele|/betriebe/invoices?q=Nachname1" \
               "Rechnungsliste, Kundenname, einer|/betriebe/invoices?q=Nachname499" \
               "Eingangsrechnungen, Teil der Nummer|/betriebe/incoming?q=ER-10001" \
               "Eingangsrechnungen, Lieferant|/betriebe/incoming?q=Lieferant%2012" \
               "Lieferantengutschriften|/betriebe/incoming?tab=credits" \
               "Kundenseite|/betriebe/customers/$kunde/edit" \
               "Startseite|/dashboard" \
               "Mahnvorschlag|/betriebe/dunnings?tab=vorschlag" \
               "Mahnwesen, überfällig|/betriebe/dunnings?tab=ueberfaellig" \
               "Mahnwesen, überfällig, Seite 200|/betriebe/dunnings?tab=ueberfaellig&page=200" \
               "Mahnwesen, überfällig, 200 nach 199|/betriebe/dunnings?tab=ueberfaellig&$(naechste_seite ueberfaellig 200)" \
               "Mahnwesen, fällig, Seite 200|/betriebe/dunnings?tab=ueberfaellig&stand=faellig&page=200" \
               "Suche offener Rechnungen|/api/search?type=open_outgoing_invoices&q=$suche" \
               "Suche nach Kundenname, viele|/api/search?type=open_outgoing_invoices&q=Nachname1" \
               "Suche nach Kundenname, einer|/api/search?type=open_outgoing_invoices&q=Nachname499" \
               "Seite nur mit Menü|/tasks" \
               "Bankkonten|/finance/bank-accounts" \
               "Bankvorschläge (40 Zeilen)|/finance/bank-import/$lauf" \
               "Bankimport-Liste (40 Zeilen)|/finance/bank-import?tab=incoming"; do
    name=${seite%%|*}; pfad=${seite#*|}
    erst=(); wieder=()
    for _ in 1 2 3; do
      schreiben
      erst+=("$(ms "$base$pfad")")
      case "${erst[-1]}" in *s*|*HTTP*) wieder+=("–"); break ;; esac
      wieder+=("$(ms "$base$pfad")")
    done
    e=$(median "${erst[@]}"); w=$(median "${wieder[@]}")
    [[ $e =~ ^[0-9.]+$ ]] && e="$e ms"
    [[ $w =~ ^[0-9.]+$ ]] && w="$w ms"
    printf '  %-34s after a write %12s, again %12s (%s bytes)\n' "$name" "$e" "$w" "$(stat -c %s "$work/answer")"
  done
  # Writes through the pages: a part payment of 10,00 and a finalisation.
  local zahlungen=() fin=() i=0 d
  local csrf
  csrf=$(awk '$6 == "kh_csrf" { print $7 }' "$work/jar" | tail -1)
  for _ in 1 2 3; do
    zahlungen+=("$(ms --data "csrf_token=$csrf&amount=10%2C00&payment_date=2026-12-20&method=bank_transfer" \
      "$base/betriebe/invoices/$rechnung/payment")")
  done
  for d in $entwuerfe; do
    fin+=("$(ms --data "csrf_token=$csrf" "$base/betriebe/invoices/$d/finalize")")
    i=$((i + 1)); [ "$i" -ge 3 ] && break
  done
  # What they wrote, so that a refusal is not timed as a write.
  local bezahlt fertig
  bezahlt=$(abfrage "SELECT COUNT(*) FROM payments WHERE document_id = $rechnung AND payment_date = '2026-12-20'")
  fertig=$(abfrage "SELECT COUNT(*) FROM documents WHERE id IN ($(echo "$entwuerfe" | tr ' ' '\n' | head -3 | paste -sd,)) AND is_locked = 1")
  # The rules run with one released rule that matches no line: it books
  # nothing, so each of the three runs finds the same lines.
  local regellauf=()
  for _ in 1 2 3; do
    regellauf+=("$(ms --data "csrf_token=$csrf&back_tab=incoming" "$base/finance/bank-import/auto-book")")
  done
  printf '  %-34s %9s ms (%s of 40 lines booked)\n' "Regellauf, eine Regel ohne Treffer" "$(median "${regellauf[@]}")" \
    "$(abfrage "SELECT COUNT(*) FROM bank_import_transactions WHERE import_id = $lauf AND status = 'booked'")"
  printf '  %-34s %9s ms (%s of 3 booked)\n' "Teilzahlung über das Formular" "$(median "${zahlungen[@]}")" "$bezahlt"
  printf '  %-34s %9s ms (%s of 3 finalised)\n' "Finalisieren über den Knopf" "$(median "${fin[@]}")" "$fertig"
  kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
  if [ "$label" = "nach" ]; then
    local c0 code=0
    c0=$(date +%s%N)
    (cd "$run" && "$bin" -config c.toml -check > check.out 2>&1) || code=$?
    printf '  %-34s %9s ms (exit %s: %s)\n' "-check" "$(( ($(date +%s%N) - c0) / 1000000 ))" "$code" \
      "$(tail -1 "$run/check.out")"
  fi
  if [ -n "$line" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$run/server" >/dev/null; mdb=""; fi
}

if [ -n "${KH_BENCH_NUR_FUELLEN:-}" ]; then
  for n in "${groessen[@]}"; do
    for engine in $engines; do
      fuellen "$engine" "$n"
      echo "== $engine, $n invoices: $(sed -n 's/^Füllzeit: //p' "$vorrat/$engine-$n/fill.out") to fill"
    done
  done
  exit 0
fi
neu=$build
[ -n "$vergleich" ] && vor=$(programm "$vergleich" kontorbuchhaus)
for n in "${groessen[@]}"; do
  for engine in $engines; do
    if [ "$engine" = mariadb ] && ! command -v mariadbd >/dev/null; then echo "mariadb: mariadbd fehlt, übersprungen"; continue; fi
    fuellen "$engine" "$n"
    quelle="$vorrat/$engine-$n"
    kunde=$(sed -n 's/^Kunde: //p' "$quelle/fill.out")
    lauf=$(sed -n 's/^Lauf: //p' "$quelle/fill.out")
    rechnung=$(sed -n 's/^Rechnung: //p' "$quelle/fill.out")
    entwuerfe=$(sed -n 's/^Entwürfe: //p' "$quelle/fill.out")
    echo "== $engine, $n invoices, $(sed -n 's/^Buchungen: //p' "$quelle/fill.out") postings ($(sed -n 's/^Füllzeit: //p' "$quelle/fill.out") to fill)"
    for programm in nach vor; do
      [ "$programm" = vor ] && [ -z "$vergleich" ] && continue
      echo " $( [ "$programm" = nach ] && echo "this version (updated)" || echo "before the open-amount reader ($vergleich)")"
      messen "$( [ "$programm" = nach ] && echo "$neu" || echo "$vor")" "$programm"
      if [ "$programm" = nach ]; then
        # The anchor on the updated installation.
        if [ "$engine" = sqlite ]; then anker=(sqlite "$run/bench.db"); else
          line=$(KH_MARIADB_PUFFER=512M bash "$root/scripts/mariadb-test-server.sh" start "$run/server" "$mport")
          mdb="$run/server"; anker=(mariadb "${line#KH_TEST_MARIADB=}:kh_bench"); fi
        read -r arate azeilen _ <<< "$("$build/bench/offene_posten_anker" "${anker[@]}" "$secs" "$(sed -n 's/^Betrieb: //p' "$quelle/fill.out")")"
        echo "  anchor (bare SQL, $azeilen rows by index): $(awk -v r="$arate" 'BEGIN { printf "%.2f", 1000 / r }') ms"
        if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$run/server" >/dev/null; mdb=""; fi
      fi
    done
  done
done
