#!/usr/bin/env bash
# Installs the MariaDB install script into a real MariaDB server and writes
# its structure to schema/mariadb/referenz_struktur.json.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mdb="$build/test-mariadb"
line=$(bash scripts/mariadb-test-server.sh start "$mdb")
IFS=: read -r host port user pass <<<"${line#KH_TEST_MARIADB=}"
"$build/src/pruefung/kh_referenz_tool" "$host" "$port" "$user" "$pass" \
  "$build/schema/stage/mariadb/000_install_full.sql" schema/mariadb/referenz_struktur.json
bash scripts/mariadb-test-server.sh stop "$mdb"
echo "schema/mariadb/referenz_struktur.json geschrieben"
