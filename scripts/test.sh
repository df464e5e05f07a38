#!/usr/bin/env bash
# Runs every test: starts the private MariaDB server below the build tree,
# runs CTest for all packages and prints its summary.
set -euo pipefail
# The zone of the machine is the caller's: `TZ=Pacific/Kiritimati bash scripts/test.sh`
# runs every test (and the MariaDB server) under that zone; the results must
# not change, the business day comes from the configured zone.
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mdb="$root/$build/test-mariadb"
line=$(KH_MARIADB_OHNE_SYNC=1 bash "$root/scripts/mariadb-test-server.sh" start "$mdb")
export "${line?}"
# The server's data is of this run only: it goes when the tests end (its
# error log stays), so that the fuzz builds after them have its room and
# the next run starts on an empty server.
serverWeg() {
  bash "$root/scripts/mariadb-test-server.sh" stop "$mdb"
  rm -rf "$mdb/data" "$mdb/tmp"
}
trap serverWeg EXIT
cd "$build"
# The e-invoice checker runs every check in a Java process of a few seconds:
# the first compiler tier alone and one garbage-collection thread take about
# half its CPU time, which on a small machine is the time of the tests.
export JAVA_TOOL_OPTIONS=${JAVA_TOOL_OPTIONS:--XX:TieredStopAtLevel=1 -XX:+UseSerialGC}
# One entry more than there are cores: a browser walk waits on Chromium and
# the server for about a third of its time (on two cores a part used 160 s
# of CPU in 257 s), and the other entries wait on the MariaDB server; with
# one entry per core those cores stand idle.
jobs=$(( $(nproc) + 1 ))
# The longest entries (the shop, schema and finance tests) share the one
# MariaDB server with every other entry: on a busy machine with many cores
# they need far longer than alone, so a hang is taken for one only after
# half an hour.
# The entries "*_kiritimati" repeat the packages that decide business days
# fourteen hours ahead of UTC; a caller who chose a zone for the whole run
# has them left out.
zone=()
[ -n "${TZ:-}" ] && zone=(-E '_kiritimati$')
ctest --output-on-failure -j "$jobs" --timeout 1800 "${zone[@]}"
serverWeg
trap - EXIT
# Every fuzz target compiles with clang in a build tree of its own and runs
# a few seconds on its seeds (scripts/fuzz.sh), so that none rots unseen.
# KH_FUZZ=0 leaves them out.
if [ "${KH_FUZZ:-1}" != 0 ]; then
  bash "$root/scripts/fuzz.sh" "${build}-fuzz"
fi
