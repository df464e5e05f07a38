#!/usr/bin/env bash
# Runs every test: starts the private MariaDB server below the build tree,
# runs CTest for all packages and prints its summary.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mdb="$root/$build/test-mariadb"
line=$(bash "$root/scripts/mariadb-test-server.sh" start "$mdb")
export "${line?}"
trap 'bash "$root/scripts/mariadb-test-server.sh" stop "$mdb"' EXIT
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 900
