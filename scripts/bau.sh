#!/usr/bin/env bash
# The build of make run: the program and what it links. The compiler's and
# the build checks' output goes to BUILD/bau.log, not to the terminal (a
# first start has no use for warnings or the checks' count lines); the
# terminal shows the progress in tenths (for more than a handful of steps)
# and, when the build fails, the end of that log. Developers build with make build or cmake and see everything.
set -uo pipefail
build=${1:-build}
jobs=${2:-$(nproc)}
log="$build/bau.log"
cmake --build "$build" -j "$jobs" --target kontorbuchhaus 2>&1 | awk -v datei="$log" '
  { print > datei; fflush(datei) }
  $1 ~ /^\[[0-9]+\/[0-9]+\]$/ {
    split(substr($1, 2), a, "/")
    n = a[1] + 0; m = a[2] + 0
    # the few steps every build repeats (the build information) pass unsaid
    if (m <= 5) next
    if (!begonnen) {
      begonnen = 1
      print "Das Programm wird gebaut (beim ersten Mal 10 bis 25 Minuten; Protokoll: " datei ") ..."
    }
    z = m > 0 ? int(n * 10 / m) : 0
    if (z > zehntel) { zehntel = z; printf "  %d %%\n", z * 10; fflush() }
  }'
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  echo "Der Bau ist fehlgeschlagen (Exit-Code $status); das Ende von $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
