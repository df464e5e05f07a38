#!/usr/bin/env bash
# Starts the server with the data in ./data; Ctrl+C stops it.
#
# The first run prepares ./data:
#   - config.toml from config.example.toml with a fresh encryption key, the
#     port PORT (default 8080) on 127.0.0.1, and the folders below ./data;
#   - the database: an SQLite file made from the install script right now
#     with the sqlite3 tool (the program itself never creates one), or with
#     DB=mariadb the tables of the install script in an existing, empty
#     MariaDB database (DB_HOST, DB_PORT, DB_NAME, DB_USER, DB_PASSWORD;
#     the password is asked for when DB_PASSWORD is empty);
#   - the administrator's first password: KH_ADMIN_PASSWORD, or a generated
#     one, printed once and kept in ./data/admin-password.txt (readable only
#     by this user), which the program asks to replace at the first sign-in.
# Later runs reuse ./data; PORT given again moves the server to that port.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bin="$root/$build/kontorbuchhaus"
data="$root/data"
config="$data/config.toml"
port=${PORT:-}
case "$port" in
  '' | *[!0-9]*) [ -z "$port" ] || { echo "PORT muss eine Zahl sein: $port" >&2; exit 2; } ;;
  *) if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then echo "PORT muss zwischen 1 und 65535 liegen: $port" >&2; exit 2; fi ;;
esac

# The address the server is to take: PORT, else the one ./data/config.toml
# keeps, else 8080. A port another program holds is said before anything is
# written, so that ./data/config.toml never keeps a port the server could
# not take.
bind=127.0.0.1:${port:-8080}
if [ -z "$port" ] && [ -f "$config" ]; then
  bind=$(sed -n '/^\[app\]/,/^\[/s/^bind = "\([^"]*\)".*/\1/p' "$config" | head -n 1)
fi
belegt_host=${bind%:*} belegt_port=${bind##*:}
belegt_host=${belegt_host#[} belegt_host=${belegt_host%]}
case "$belegt_host" in '' | 0.0.0.0 | ::) belegt_host=127.0.0.1 ;; esac
# Whether a program answers on the port of the host.
belegt() { timeout 2 bash -c 'exec 3<>"/dev/tcp/$1/$2"' _ "$belegt_host" "$1" 2>/dev/null; }
if [ -n "$belegt_port" ] && belegt "$belegt_port"; then
  # The port suggested is one found free just now: the next ones are tried.
  frei=
  kandidat=$belegt_port
  for _ in $(seq 1 50); do
    kandidat=$((kandidat % 65534 + 1))
    if ! belegt "$kandidat"; then
      frei=$kandidat
      break
    fi
  done
  if [ -n "$frei" ]; then
    ausweg="z. B. make run PORT=$frei (jetzt frei)"
  else
    ausweg="make run PORT=… mit einem freien Port (die 50 Ports nach $belegt_port sind ebenfalls belegt)"
  fi
  echo "Der Server startet nicht: die Adresse $bind ist schon belegt (läuft das Programm dort schon?): mit einem anderen Port starten," \
       "$ausweg, oder das Programm beenden, das ihn hält." >&2
  exit 1
fi

# DB and its companions choose the database of a new ./data only.
if [ -f "$config" ] && [ -n "${DB:-}" ]; then
  bisher=$(sed -n 's/^driver = "\([a-z]*\)".*/\1/p' "$config" | head -n 1)
  if [ "$DB" != "$bisher" ]; then
    echo "Hinweis: DB=$DB gilt nur für ein neues ./data; das vorhandene ./data arbeitet mit $bisher und bleibt dabei." \
         "Für $DB ./data zuerst beiseitelegen (mv data data.alt) und make run erneut aufrufen." >&2
  fi
fi

mkdir -p "$data"
chmod 700 "$data"

# A text as a TOML basic string: backslash and quote escaped.
toml() { local s=${1//\\/\\\\}; printf '"%s"' "${s//\"/\\\"}"; }

neu=0
if [ ! -f "$config" ]; then
  neu=1
  treiber=${DB:-sqlite}
  case "$treiber" in
    sqlite | mariadb) ;;
    *) echo "DB muss sqlite oder mariadb sein: $treiber" >&2; exit 2 ;;
  esac
  key=$("$bin" -new-encryption-key)
  sed -e "s|^driver = \"sqlite\"|driver = \"$treiber\"|" \
      -e "s|^encryption_key = \"\"|encryption_key = \"$key\"|" \
      -e "s|^bind = \"127.0.0.1:8080\"|bind = \"127.0.0.1:${port:-8080}\"|" \
      -e "s|^base_url = \"http://localhost:8080\"|base_url = \"http://localhost:${port:-8080}\"|" \
      -e "s|^path = \"./data/kontorbuchhaus.db\"|path = \"$data/kontorbuchhaus.db\"|" \
      -e "s|^uploads = \"./storage/uploads\"|uploads = \"$data/uploads\"|" \
      -e "s|^backups = \"./storage/backups\"|backups = \"$data/backups\"|" \
      -e "s|^temp = \"./storage/uploads/temp\"|temp = \"$data/uploads/temp\"|" \
      -e "s|^cert_dir = \"./certs\"|cert_dir = \"$data/certs\"|" \
      config.example.toml >"$config.neu"
  if [ "$treiber" = mariadb ]; then
    db_host=${DB_HOST:-127.0.0.1} db_port=${DB_PORT:-3306} db_name=${DB_NAME:-kontorbuchhaus} db_user=${DB_USER:-kontorbuchhaus}
    db_password=${DB_PASSWORD:-}
    if [ -z "$db_password" ] && [ -t 0 ]; then
      read -rsp "Passwort des MariaDB-Benutzers $db_user: " db_password
      echo
    fi
    if [ -z "$db_password" ]; then
      rm -f "$config.neu"
      echo "Kein Passwort für den MariaDB-Benutzer $db_user (DB_PASSWORD)." >&2
      exit 2
    fi
    # [db.mariadb] of the example, line by line.
    awk -v host="$(toml "$db_host")" -v port="$db_port" -v name="$(toml "$db_name")" \
        -v user="$(toml "$db_user")" -v pw="$(toml "$db_password")" '
      /^\[/ { teil = $0 }
      teil == "[db.mariadb]" && /^host = / { $0 = "host = " host }
      teil == "[db.mariadb]" && /^port = / { $0 = "port = " port }
      teil == "[db.mariadb]" && /^name = / { $0 = "name = " name }
      teil == "[db.mariadb]" && /^user = / { $0 = "user = " user }
      teil == "[db.mariadb]" && /^password = / { $0 = "password = " pw }
      { print }' "$config.neu" >"$config.mariadb"
    mv "$config.mariadb" "$config.neu"
  fi
  chmod 600 "$config.neu"
  mv "$config.neu" "$config"
elif [ -n "$port" ]; then
  # Another port for an installation made before: bind and base URL of [app].
  awk -v port="$port" '
    /^\[/ { teil = $0 }
    teil == "[app]" && /^bind = "127\.0\.0\.1:[0-9]+"/ { $0 = "bind = \"127.0.0.1:" port "\"" }
    teil == "[app]" && /^base_url = "http:\/\/localhost:[0-9]+"/ { $0 = "base_url = \"http://localhost:" port "\"" }
    { print }' "$config" >"$config.neu"
  chmod 600 "$config.neu"
  mv "$config.neu" "$config"
fi

# The first password is set where the database was made just now.
passwort_setzen=0
if [ "$neu" = 1 ] && [ "${DB:-sqlite}" = mariadb ]; then
  # The client's access in a file only this user reads, never on its
  # command line.
  zugang=$(mktemp)
  trap 'rm -f "$zugang"' EXIT
  printf '[client]\nhost=%s\nport=%s\nuser=%s\npassword=%s\n' "$db_host" "$db_port" "$db_user" "$(toml "$db_password")" >"$zugang"
  client=(mariadb --defaults-extra-file="$zugang" "$db_name")
  fehler=$(mktemp)
  trap 'rm -f "$zugang" "$fehler"' EXIT
  if ! tabellen=$("${client[@]}" -N -B -e "SHOW TABLES LIKE 'users'" 2>"$fehler"); then
    cat "$fehler" >&2
    rm -f "$config"
    # What to check, by the client's error number.
    case $(cat "$fehler") in
      *"ERROR 2002"* | *"ERROR 2003"* | *"ERROR 2005"*)
        hinweis="Läuft der MariaDB-Server? Prüfen mit: sudo mariadb-admin ping; starten mit: sudo systemctl start mariadb (DB_HOST und DB_PORT nennen einen anderen Server)." ;;
      *"ERROR 1045"* | *"ERROR 1698"*)
        hinweis="Benutzer oder Passwort abgelehnt: DB_USER (hier $db_user) und DB_PASSWORD müssen zu CREATE USER ... IDENTIFIED BY passen." ;;
      *"ERROR 1044"* | *"ERROR 1049"*)
        hinweis="Die Datenbank $db_name fehlt oder $db_user darf sie nicht benutzen: CREATE DATABASE und GRANT wie in der README (DB_NAME nennt eine andere)." ;;
      *) hinweis="" ;;
    esac
    echo "MariaDB-Datenbank $db_name auf $db_host:$db_port nicht erreichbar (siehe oben); ./data/config.toml wurde nicht behalten.${hinweis:+ $hinweis}" >&2
    exit 1
  fi
  if [ -z "$tabellen" ]; then
    if ! "${client[@]}" <"$build/schema/stage/mariadb/000_install_full.sql"; then
      rm -f "$config"
      echo "Das Installationsskript lief nicht durch (siehe oben); ./data/config.toml wurde nicht behalten." >&2
      exit 1
    fi
    passwort_setzen=1
  fi
  rm -f "$zugang" "$fehler"
  trap - EXIT
elif [ "$(sed -n 's/^driver = "\([a-z]*\)".*/\1/p' "$config" | head -n 1)" = sqlite ] && [ ! -f "$data/kontorbuchhaus.db" ]; then
  # journal_mode answers with a line of its own; only errors are shown.
  sqlite3 -bail "$data/kontorbuchhaus.db" <"$build/schema/stage/sqlite/000_install_full.sql" >/dev/null
  chmod 600 "$data/kontorbuchhaus.db"
  passwort_setzen=1
fi

if [ "$passwort_setzen" = 1 ]; then
  vorlaeufig=()
  if [ -z "${KH_ADMIN_PASSWORD:-}" ]; then
    KH_ADMIN_PASSWORD=$(head -c 18 /dev/urandom | base64 | tr '+/' 'xy')
    (umask 077 && printf '%s\n' "$KH_ADMIN_PASSWORD" >"$data/admin-password.txt")
    echo "Administrator: admin, Passwort: $KH_ADMIN_PASSWORD (gespeichert in $data/admin-password.txt; bei der ersten Anmeldung wird ein eigenes verlangt)"
    vorlaeufig=(-admin-password-temporary)
  fi
  KH_ADMIN_PASSWORD="$KH_ADMIN_PASSWORD" "$bin" -config "$config" -set-admin-password "${vorlaeufig[@]}" >/dev/null
fi
exec "$bin" -config "$config"
