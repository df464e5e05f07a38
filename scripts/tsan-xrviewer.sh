#!/usr/bin/env bash
# The parallel rendering test of the e-invoice viewer under ThreadSanitizer:
# a build of the viewer and its packages with -fsanitize=thread in
# build-tsan/, then eight threads rendering HTML and PDF of the reader's
# test files. The uninstrumented C libraries are suppressed (see the file).
# Its test binary keeps its debug information, so that a report names the
# files and lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DKH_TEST_LINK_FLAGS= \
  "-DKH_PACKAGES=xrviewer;pdfgen;bilder;qrbild;tmpl;ziplimit;schriften" >/dev/null
cmake --build build-tsan -j "${JOBS:-3}" --target kh_xrviewer_render_tests
TSAN_OPTIONS="halt_on_error=1 suppressions=$root/src/xrviewer/render/tsan.supp" KH_SOURCE_DIR=$root \
  build-tsan/src/xrviewer/render/kh_xrviewer_render_tests --gtest_filter='Parallel*'
