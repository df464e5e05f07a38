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
  # The administrator's first password: KH_ADMIN_PASSWORD, or a generated
  # one that is shown once and kept readable only for this user.
  if [ -z "${KH_ADMIN_PASSWORD:-}" ]; then
    KH_ADMIN_PASSWORD=$(head -c 18 /dev/urandom | base64 | tr '+/' 'xy')
    (umask 077 && printf '%s\n' "$KH_ADMIN_PASSWORD" >"$data/admin-password.txt")
    echo "Administrator: admin, Passwort: $KH_ADMIN_PASSWORD (gespeichert in $data/admin-password.txt)"
  fi
  KH_ADMIN_PASSWORD="$KH_ADMIN_PASSWORD" "$bin" -config "$data/config.toml" -set-admin-password
fi
exec "$bin" -config "$data/config.toml"
