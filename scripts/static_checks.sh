#!/usr/bin/env bash
# clang-tidy (the checks in .clang-tidy) and cppcheck on the programs'
# sources and the fuzz targets; any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
# Configured only, for the compile commands; the fuzz targets need no
# libFuzzer to be checked.
cmake -S . -B build/static -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DDBT_BUILD_TESTS=OFF -DDBT_BUILD_FUZZERS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# The Windows host is checked by the mingw build only: its headers are not here.
find common detect normalize lib fuzz -name '*.cpp' ! -name 'windows_*.cpp' -print0 |
  xargs -0 -n 4 -P "$jobs" clang-tidy -p build/static --quiet 2>&1 |
  { grep -v 'warnings generated\.$' || true; }
echo "clang-tidy: no finding"
cppcheck --std=c++20 --language=c++ --enable=warning,performance,portability \
  --error-exitcode=1 --inline-suppr --quiet -j "$jobs" -I . common detect normalize lib fuzz
echo "cppcheck: no finding"
