#!/usr/bin/env bash
# Starts or stops the private MariaDB server of the tests.
#   mariadb-test-server.sh start DIR [PORT]   prints KH_TEST_MARIADB=host:port:user:password
#   mariadb-test-server.sh stop DIR
# The server keeps its data and socket below DIR and listens on loopback only.
# KH_MARIADB_PUFFER: the InnoDB buffer pool (default 64M, for the tests
# 512M; a benchmark of large tables sets more, as a real server has). KH_MARIADB_REDO: the redo
# log (default 16M; a benchmark that writes more than that between two
# checkpoints sets more, as a real server has).
set -euo pipefail
cmd=${1:?start|stop}
dir=$(mkdir -p "${2:?DIR}" && cd "$2" && pwd)
port=${3:-33306}
sock="$dir/mysqld.sock"
pidfile="$dir/mysqld.pid"

admin() { mariadb --no-defaults -S "$sock" -uroot "$@"; }
# KH_MARIADB_OHNE_SYNC=1 (the test command sets it): the server's data is
# thrown away after the tests, so it need not wait for the disk. Every
# CREATE TABLE of an installation syncs its files and the DDL log, which on
# a virtual disk made an installation wait 3.5 s instead of 0.3 s, and every
# test on the one server queued behind the others' syncs. eatmydata turns
# the syncs into nothing. Benchmarks leave it unset: they measure a server
# that syncs as a real one does.
nosync=()
if [ "${KH_MARIADB_OHNE_SYNC:-}" = 1 ] && command -v eatmydata >/dev/null 2>&1; then nosync=(eatmydata); fi
# For the tests, purge runs in batches of 1,000 records over up to 32
# tasks. With the defaults it fell far behind the installations of the
# tests run side by side (each a few hundred tables, each a transaction
# of the data dictionary): over a run of every test its history grew to
# half a million transactions, the undo files to 2 GB and the system
# tablespace, which never shrinks, to 0.5 GB, and filled a small disk. Now
# the history stays near ten thousand, the data folder at most 1.1 GB, and
# the run takes no longer. Benchmarks keep a real server's defaults.
purge=()
if [ "${KH_MARIADB_OHNE_SYNC:-}" = 1 ]; then purge=(--innodb-purge-threads=32 --innodb-purge-batch-size=1000); fi
# For the tests, a buffer pool of 512 MB read and written through the page
# cache. Every test installs a database of its own, a few hundred tables
# and indexes of at least a page each, about 14 MB; the fifteen of a run on
# many cores do not fit the 64 MB a small server is started with. With it,
# and InnoDB reading past the page cache, the server read 259 GB from the
# disk over one run of every test and the tests stood waiting on it (the
# shop tests took four times their time alone; on the two cores of CI
# they passed the limit). Benchmarks set their own pool and keep a real
# server's direct reads.
puffer=64M
flush=()
if [ "${KH_MARIADB_OHNE_SYNC:-}" = 1 ]; then puffer=512M flush=(--innodb-flush-method=fsync); fi
# For the tests, the server's allocator keeps two arenas. With one per
# thread the memory of the installations made and dropped side by side is
# never given back: a server grew to 2.5 GB resident while it used 380 MB,
# and several test runs beside one another filled a machine's memory. With
# two arenas it stays near 300 MB. Benchmarks keep glibc's default.
if [ "${KH_MARIADB_OHNE_SYNC:-}" = 1 ]; then export MALLOC_ARENA_MAX=${MALLOC_ARENA_MAX:-2}; fi

case "$cmd" in
start)
  if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
    echo "KH_TEST_MARIADB=127.0.0.1:$(cat "$dir/port"):kh:kh"
    exit 0
  fi
  if [ ! -d "$dir/data/mysql" ]; then
    rm -rf "$dir/data"
    "${nosync[@]}" mariadb-install-db --no-defaults --datadir="$dir/data" --user="$(id -un)" \
      --innodb-undo-tablespaces=2 \
      --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1
  fi
  # The undo log lives in two files of its own that are cut back once purged:
  # in the system tablespace it would only ever grow, by gigabytes over a run
  # of every test, and take the disk the build needs.
  # Its temporary tables live below its own folder, out of reach of whatever
  # tidies the shared /tmp while a test runs.
  mkdir -p "$dir/tmp"
  # A port still taken by something else: take the next free one. Another
  # server may take it between the look and the bind; then the next port is
  # tried, a few times.
  for _ in 1 2 3 4 5; do
    while (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null; do port=$((port + 1)); done
    echo "$port" >"$dir/port"
    "${nosync[@]}" mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$sock" --pid-file="$pidfile" \
      --port="$port" --bind-address=127.0.0.1 --skip-name-resolve --user="$(id -un)" \
      --innodb-buffer-pool-size=${KH_MARIADB_PUFFER:-$puffer} --innodb-log-file-size=${KH_MARIADB_REDO:-16M} --innodb-flush-log-at-trx-commit=2 \
      --innodb-undo-tablespaces=2 --innodb-undo-log-truncate=ON --innodb-max-undo-log-size=64M "${purge[@]}" "${flush[@]}" \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
      --log-error="$dir/error.log" >/dev/null 2>&1 &
    server=$!
    for _ in $(seq 1 100); do
      if admin -e "SELECT 1" >/dev/null 2>&1 || ! kill -0 "$server" 2>/dev/null; then break; fi
      sleep 0.2
    done
    if kill -0 "$server" 2>/dev/null; then break; fi
    port=$((port + 1))
  done
  admin -e "SELECT 1" >/dev/null
  admin -e "CREATE USER IF NOT EXISTS 'kh'@'127.0.0.1' IDENTIFIED BY 'kh'; GRANT ALL ON *.* TO 'kh'@'127.0.0.1' WITH GRANT OPTION;"
  echo "KH_TEST_MARIADB=127.0.0.1:$port:kh:kh"
  ;;
stop)
  if [ -f "$pidfile" ]; then
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  ;;
*)
  echo "usage: $0 start|stop DIR [PORT]" >&2
  exit 2
  ;;
esac
