#!/usr/bin/env bash
# The room an upload takes in the temporary folder: a camt.053 of about
# 70 MB (92,000 entries of the tests' generator) uploaded to the bank import
# of a fresh SQLite installation, the server's TMPDIR a tmpfs of its own,
# whose use is polled every 20 ms during the upload; prints the file's size
# and the peak use beside it (goal: once the file's size, not twice).
#   bench/upload_tempordner.sh [kontorbuchhaus binary, default build/kontorbuchhaus] [entries, default 92000]
# Runs as root (it mounts the tmpfs). KH_BENCH_PORT (default 18661).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$root/build/kontorbuchhaus}")
eintraege=${2:-92000}
schema=$(dirname "$bin")/schema/stage/sqlite/000_install_full.sql
port=${KH_BENCH_PORT:-18661}
work=$(mktemp -d)
srv=""
aufraeumen() {
  [ -n "$srv" ] && kill "$srv" 2>/dev/null && wait "$srv" 2>/dev/null || true
  umount "$work/tmp" 2>/dev/null || true
  rm -rf "$work"
}
trap aufraeumen EXIT
mkdir -p "$work/tmp"
mount -t tmpfs -o size=400m tmpfs "$work/tmp"

python3 "$root/tests/bankauszuege/erzeugen.py" "$work/gen" "$eintraege" 71 >/dev/null
auszug=$work/gen/camt053_08.xml
iban=$(grep -m1 -o '<IBAN>[A-Z0-9]*</IBAN>' "$auszug" | sed 's/<[^>]*>//g')

key=$("$bin" -new-encryption-key)
cat > "$work/config.toml" <<EOF
[db]
driver = "sqlite"
[db.sqlite]
path = "$work/k.db"
[app]
base_url = "http://127.0.0.1:$port"
timezone = "Europe/Berlin"
encryption_key = "$key"
bind = "127.0.0.1:$port"
open_browser = false
[paths]
uploads = "$work/uploads"
backups = "$work/backups"
temp = "$work/uploads/temp"
[tls]
enabled = false
cert_dir = "$work/certs"
EOF
sqlite3 "$work/k.db" < "$schema" >/dev/null
sqlite3 "$work/k.db" "INSERT INTO bank_accounts (name, iban, account_holder, chart_account_id)
  VALUES ('Hausbank', '$iban', 'Bench GmbH', (SELECT MIN(id) FROM chart_of_accounts));"
konto=$(sqlite3 "$work/k.db" "SELECT MAX(id) FROM bank_accounts")
KH_ADMIN_PASSWORD=bench-Passwort-1 "$bin" -config "$work/config.toml" -set-admin-password >/dev/null 2>&1
TMPDIR=$work/tmp "$bin" -config "$work/config.toml" > "$work/server.log" 2>&1 &
srv=$!
for _ in $(seq 1 300); do curl -s -o /dev/null "http://127.0.0.1:$port/login" && break; sleep 0.1; done

jar=$work/jar
curl -s -c "$jar" -b "$jar" -o /dev/null "http://127.0.0.1:$port/login"
csrf() { awk '$6 == "kh_csrf" { print $7 }' "$jar" | tail -1; }
curl -s -c "$jar" -b "$jar" -o /dev/null -w '' --data-urlencode "csrf_token=$(csrf)" \
  --data-urlencode username=admin --data-urlencode password=bench-Passwort-1 "http://127.0.0.1:$port/login"

belegt() { df -B1 --output=used "$work/tmp" | tail -1 | tr -d ' '; }
vorher=$(belegt)
curl -s -c "$jar" -b "$jar" -o "$work/antwort.html" -w '%{http_code}\n' -F "csrf_token=$(csrf)" \
  -F "bank_account_id=$konto" -F "format=camt053" -F "import_file=@$auszug;type=application/xml" \
  "http://127.0.0.1:$port/finance/bank-import/upload" > "$work/status" &
hoch=$!
spitze=0
while kill -0 "$hoch" 2>/dev/null; do
  b=$(belegt)
  [ "$b" -gt "$spitze" ] && spitze=$b
  sleep 0.02
done
wait "$hoch" || true
groesse=$(stat -c %s "$auszug")
echo "camt.053 $eintraege Einträge: $groesse Bytes; Antwort $(cat "$work/status")"
echo "temporärer Ordner: Spitze $((spitze - vorher)) Bytes ($(awk -v s=$((spitze - vorher)) -v g="$groesse" 'BEGIN { printf "%.2f", s / g }') × die Datei)"
echo "Zeilen übernommen: $(sqlite3 "$work/k.db" 'SELECT COUNT(*) FROM bank_import_transactions')"
