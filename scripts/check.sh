#!/usr/bin/env bash
# Builds everything with g++ and with clang++ (warnings are errors) and runs
# the tests under both (those labelled once, the corpus command's runs and
# b5_table's own cases, under g++ only), then builds and checks the Debian
# package; the Windows build (mingw-w64, its tests under wine, the
# differential check against the Linux build, the release archive); the
# reliability checks: the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (again all but label once), clang-tidy and
# cppcheck, and last the fuzz targets, 30 s, all at once. First it installs
# what is missing (scripts/install_deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
# Each step says how long it took, so that a slow check shows where.
step() {
  local began=$SECONDS
  "$@"
  echo "check: $* took $((SECONDS - began)) s" >&2
}
step cmake --workflow --preset gcc

# The Windows check waits on wine more than it computes: with four processors
# or more it runs beside the next steps, in a session of its own (stopped if
# this script ends first), its output kept in build/check_windows.log until
# it ends. It compares its programs with the gcc build's, so it starts after
# that build.
windows=""
trap '[[ -z $windows ]] || kill -TERM -- "-$windows" 2>/dev/null || true' EXIT
if (($(nproc) >= 4)); then
  setsid bash scripts/check_windows.sh >build/check_windows.log 2>&1 &
  windows=$!
else
  step bash scripts/check_windows.sh
fi

step cmake --workflow --preset clang
step bash scripts/check_package.sh
step cmake --workflow --preset asan
step bash scripts/static_checks.sh

if [[ -n $windows ]]; then
  status=0
  wait "$windows" || status=$?
  windows=""
  cat build/check_windows.log
  ((status == 0)) || {
    echo "check: the Windows check failed; its output is above and in build/check_windows.log" >&2
    exit 1
  }
fi

# The fuzzers run for a set time: last, with the machine to themselves.
step bash scripts/fuzz.sh
echo "check: everything passed in $SECONDS s" >&2
