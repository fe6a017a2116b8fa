#!/usr/bin/env bash
# The static checks of the sources:
#   bash scripts/static_checks.sh            the include rules, clang-tidy (the
#                                            checks in .clang-tidy) and cppcheck
#   bash scripts/static_checks.sh includes [ROOT]
#                                            the include rules only (the tests
#                                            run them), on ROOT (the checkout)
# Any finding fails.
#
# The include rules keep the layout's direction: core/ includes only core/;
# runtime/ only runtime/ and core/; lib/ only core/ and itself; a program's
# folder only its own, runtime/ and core/. Nothing else includes programs/
# but the tests, the fuzz targets and the benchmarks, which exercise the
# programs' runs.
set -euo pipefail
cd "$(dirname "$0")/.."

check_includes() {
  local root=$1 findings=0 file relative allowed line target
  while IFS= read -r -d '' file; do
    relative=${file#"$root"/}
    case $relative in
      core/*) allowed='core' ;;
      runtime/*) allowed='core runtime' ;;
      lib/*) allowed='core lib' ;;
      programs/*/*)
        allowed=${relative#programs/}
        allowed="core runtime programs/${allowed%%/*}"
        ;;
      *) allowed='' ;;
    esac
    while IFS= read -r line; do
      target=${line#*\"}
      target=${target%%\"*}
      [[ $target == */* ]] || continue
      if [[ -n $allowed ]]; then
        local ok=0 prefix
        for prefix in $allowed; do
          [[ $target == "$prefix"/* ]] && ok=1
        done
        ((ok)) && continue
      elif [[ $target != programs/* ]]; then
        continue
      elif [[ $relative == tests/* || $relative == fuzz/* || $relative == benchmarks/* ]]; then
        continue
      fi
      echo "$relative: includes $target, which its folder may not include" >&2
      findings=$((findings + 1))
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done < <(find "$root" \( -name build -o -name .git \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0)
  ((findings == 0)) || {
    echo "static_checks: $findings include(s) against the layout" >&2
    return 1
  }
  echo "includes: the layout's rules hold"
}

if [[ ${1:-} == includes ]]; then
  check_includes "$(cd "${2:-.}" && pwd)"
  exit
fi

check_includes "$PWD"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
sources=(core runtime programs lib fuzz)
# Configured only, for the compile commands; the fuzz targets need no
# libFuzzer to be checked.
cmake -S . -B build/static -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DDBT_BUILD_TESTS=OFF -DDBT_BUILD_FUZZERS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# The Windows host is checked by the mingw build only: its headers are not here.
find "${sources[@]}" -name '*.cpp' ! -name 'windows_*.cpp' -print0 |
  xargs -0 -n 1 -P "$jobs" clang-tidy -p build/static --quiet 2>&1 |
  { grep -v 'warnings generated\.$' || true; }
echo "clang-tidy: no finding"
# cppcheck on the two configurations that are built: the Linux one (every
# byte path, the portable one included) and the Windows one. Left to itself
# it tries every combination of the byte path macros, most of which no build
# has, and takes a minute on the triage's scan alone.
check_configuration() {
  cppcheck --std=c++20 --language=c++ --enable=warning,performance,portability \
    --error-exitcode=1 --inline-suppr --quiet -j "$jobs" -I . "$@" "${sources[@]}"
}
check_configuration -D__GNUC__ -D__x86_64__ -D__SSE2__ -D__linux__
check_configuration -D__GNUC__ -D__x86_64__ -D__SSE2__ -D_WIN32 -D__MINGW64__ -DDBT_AVX2_BYTE_RUNS
echo "cppcheck: no finding"
