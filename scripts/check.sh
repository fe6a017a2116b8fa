#!/usr/bin/env bash
# Builds everything with g++ and with clang++ (warnings are errors) and runs
# every test under both, then builds and checks the Debian package; then the
# Windows build (mingw-w64, its tests under wine, the differential check
# against the Linux build, the release archive); then the
# reliability checks: every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz targets for 30 s each, clang-tidy and
# cppcheck. First it installs what is missing (scripts/install_deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset gcc
cmake --workflow --preset clang
bash scripts/check_package.sh
bash scripts/check_windows.sh
cmake --workflow --preset asan
bash scripts/fuzz.sh
bash scripts/static_checks.sh
