#!/usr/bin/env bash
# Starts the server on 127.0.0.1:8080 with the data in ./data. On the first
# run it prepares ./data: the configuration with a fresh encryption key and an
# empty SQLite database created from the install script right now.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bin="$root/$build/kontorbuchhaus"
data="$root/data"
mkdir -p "$data"
chmod 700 "$data"
if [ ! -f "$data/config.toml" ]; then
  key=$("$bin" -new-encryption-key)
  sed -e "s|^encryption_key = \"\"|encryption_key = \"$key\"|" \
      -e "s|^path = \"./data/kontorbuchhaus.db\"|path = \"$data/kontorbuchhaus.db\"|" \
      -e "s|^uploads = \"./storage/uploads\"|uploads = \"$data/uploads\"|" \
      -e "s|^backups = \"./storage/backups\"|backups = \"$data/backups\"|" \
      -e "s|^temp = \"./storage/uploads/temp\"|temp = \"$data/uploads/temp\"|" \
      -e "s|^cert_dir = \"./certs\"|cert_dir = \"$data/certs\"|" \
      config.example.toml >"$data/config.toml"
  chmod 600 "$data/config.toml"
fi
if [ ! -f "$data/kontorbuchhaus.db" ]; then
  sqlite3 "$data/kontorbuchhaus.db" <"$build/schema/stage/sqlite/000_install_full.sql"
  chmod 600 "$data/kontorbuchhaus.db"
fi
exec "$bin" -config "$data/config.toml"
