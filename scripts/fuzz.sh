#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/) with clang in a build tree of its
# own and runs each for a few seconds on its seeds, so that none stops
# compiling or crashes on its seeds unnoticed. Only the fuzz targets and the
# libraries they test are built there.
#   scripts/fuzz.sh [BUILD_DIR [SECONDS]]      (defaults build-fuzz, 5)
# KH_FUZZ_JOBS sets the build's parallel jobs (default: the number of cores);
# KH_FUZZ_OPT sets the optimisation level (default -O0, for the short runs
# of the test command; a long session: KH_FUZZ_OPT=-O1 scripts/fuzz.sh
# build-fuzz-o1 600).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build-fuzz}
sekunden=${2:-5}
jobs=${KH_FUZZ_JOBS:-$(nproc)}
flags="-fsanitize=fuzzer-no-link,address,undefined"
start=$(date +%s)
cmake -S . -B "$build" -G Ninja -DKH_FUZZ=ON -DKH_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKH_FUZZ_OPT="${KH_FUZZ_OPT:--O0}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$jobs" --target kh_fuzz_alle
gebaut=$(date +%s)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bash fuzz/pdf_korpus.sh "$tmp/saat" >/dev/null
mkdir -p "$tmp/saat/tmpl"
cp fuzz/tmpl_corpus/* "$tmp/saat/tmpl/"
# One target runs on one core: as many run side by side as the build had
# jobs, each writing its verdict to a file that is printed in name order.
lauf() {  # TARGET
  local ziel=$1 name f
  name=$(basename "$ziel" _fuzz)
  # New inputs go to a scratch folder; the seeds are only read.
  mkdir -p "$tmp/neu/$name" "$tmp/fund/$name"
  local saat=()
  [ -d "$tmp/saat/$name" ] && saat=("$tmp/saat/$name")
  if ! "$ziel" -max_total_time="$sekunden" -timeout=20 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$tmp/fund/$name/" "$tmp/neu/$name" "${saat[@]}" >"$tmp/$name.log" 2>&1; then
    {
      echo "[FEHLER] ${name}_fuzz: Absturz oder Zeitüberschreitung"
      tail -n 40 "$tmp/$name.log"
      for f in "$tmp/fund/$name"/*; do [ -f "$f" ] && { echo "Eingabe (base64) $f:"; base64 -w0 "$f" | head -c 4000; echo; }; done
    } >"$tmp/$name.fehler"
  else
    echo "${name}_fuzz: $(grep -o 'Done [0-9]* runs' "$tmp/$name.log" | tail -1 || echo 'lief')" >"$tmp/$name.ok"
  fi
}
ziele=("$build"/fuzz/*_fuzz)
for ziel in "${ziele[@]}"; do
  # The verdicts come from the files, not from the statuses of the jobs.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || :; done
  lauf "$ziel" &
done
wait
fehler=0
for ziel in "${ziele[@]}"; do
  name=$(basename "$ziel" _fuzz)
  if [ -f "$tmp/$name.ok" ]; then cat "$tmp/$name.ok"
  else
    cat "$tmp/$name.fehler" >&2 2>/dev/null || echo "[FEHLER] ${name}_fuzz: kein Ergebnis" >&2
    fehler=1
  fi
done
echo "Fuzz-Ziele: Bau $((gebaut - start)) s, Läufe $(($(date +%s) - gebaut)) s"
exit $fehler
