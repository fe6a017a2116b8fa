#!/usr/bin/env bash
# The static checks of the sources:
#   bash scripts/static_checks.sh            every check below, then clang-tidy
#                                            (the checks in .clang-tidy) and
#                                            cppcheck
#   bash scripts/static_checks.sh CHECK [ROOT]
#                                            one of them (the tests run each
#                                            on a copy with a planted fault),
#                                            on ROOT (the checkout):
#     includes   the include rules
#     format     clang-format in check mode over the C and C++ sources
#     shell      shellcheck over every shell script
#     pyflakes   pyflakes over every Python file
#     types      mypy over python/ (mypy.ini): every function typed
#     imports    no circle of imports in python/, imports inside functions
#                counted too
# Any finding fails.
#
# The include rules keep the layout's direction: core/ includes only core/;
# runtime/ only runtime/ and core/; lib/ only core/ and itself; a program's
# folder only its own, runtime/ and core/. Nothing else includes programs/
# but the tests, the fuzz targets and the benchmarks, which exercise the
# programs' runs.
set -euo pipefail
cd "$(dirname "$0")/.."

# ROOT: the files of the checkout, NUL-ended and relative to ROOT: those git
# tracks or would (in a copy without git, all but the build's and the byte
# code).
checkout_files() {
  if [[ -e $1/.git ]]; then
    git -C "$1" ls-files -z --cached --others --exclude-standard | LC_ALL=C sort -z
  else
    (cd "$1" && find . \( -path ./build -o -path ./.git -o -name __pycache__ \
      -o -name .mypy_cache \) -prune -o -type f -print0 | sed -z 's|^\./||' | LC_ALL=C sort -z)
  fi
}

# ROOT: its Python files.
python_files() {
  checkout_files "$1" | grep -z '\.py$'
}

check_format() {
  local root=$1
  checkout_files "$root" | grep -zE '\.(cpp|h|c)$' |
    (cd "$root" && xargs -0 clang-format --dry-run -Werror) || {
    echo "static_checks: C or C++ sources that clang-format would change (clang-format -i them)" >&2
    return 1
  }
  echo "format: the sources are as clang-format writes them"
}

check_shell() {
  local root=$1
  # Shell scripts: *.sh, and the files whose first line runs a shell.
  checkout_files "$root" | (cd "$root" && xargs -0 awk \
    'FNR == 1 && (FILENAME ~ /\.sh$/ || /^#!.*[\/ ](ba|da)?sh( |$)/) { printf "%s%c", FILENAME, 0 }
     { nextfile }') | (cd "$root" && xargs -0 shellcheck --external-sources) || {
    echo "static_checks: shellcheck found the above" >&2
    return 1
  }
  echo "shell: shellcheck finds nothing"
}

check_pyflakes() {
  local root=$1
  python_files "$root" | (cd "$root" && xargs -0 /usr/bin/python3 -m pyflakes) || {
    echo "static_checks: pyflakes found the above" >&2
    return 1
  }
  echo "pyflakes: nothing found"
}

check_types() {
  local root=$1
  (cd "$root" && /usr/bin/python3 -m mypy --config-file mypy.ini --cache-dir build/mypy) >&2 || {
    echo "static_checks: mypy found the above" >&2
    return 1
  }
  echo "types: mypy finds nothing"
}

check_imports() {
  local root=$1
  (cd "$root" && /usr/bin/python3 scripts/import_circles.py python) || {
    echo "static_checks: python/ has the import circles above" >&2
    return 1
  }
  echo "imports: no circle in python/"
}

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

checks=(includes format shell pyflakes types imports)
if (($# > 0)); then
  [[ " ${checks[*]} " == *" $1 "* ]] || {
    echo "usage: bash scripts/static_checks.sh [${checks[*]// /|} [ROOT]]" >&2
    exit 2
  }
  "check_$1" "$(cd "${2:-.}" && pwd)"
  exit
fi

for check in "${checks[@]}"; do
  "check_$check" "$PWD"
done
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
