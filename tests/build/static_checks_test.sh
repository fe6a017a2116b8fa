#!/usr/bin/env bash
# The checks of scripts/static_checks.sh find what they are for: each case
# plants one fault into a copy of the checkout and runs one check, which
# must fail naming the file (or the modules) of the fault; the untouched
# copy must pass every check.
#
#   bash static_checks_test.sh ROOT
set -euo pipefail
root=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/tree"
mkdir "$tree"
(cd "$root" && tar --exclude=./build --exclude=./.git --exclude=__pycache__ \
  --exclude=.mypy_cache -cf - .) | tar -xf - -C "$tree"
check="$tree/scripts/static_checks.sh"

for name in format shell pyflakes types imports; do
  output=$(bash "$check" "$name" "$tree" 2>&1) || {
    echo "the untouched copy fails the check $name: $output" >&2
    exit 1
  }
done

failures=0
# check | file to plant into | what is planted (printf's escapes) | what the finding names
# shellcheck disable=SC2016 # the planted shell text is not to expand here
cases=(
  'types|python/double_byte/_library.py|\ndef planted(value):\n    return value\n|_library.py:'
  'types|python/double_byte/__init__.py|\ndef planted(value: int) -> str:\n    return value\n|__init__.py:'
  'pyflakes|tests/python/cases.py|\nimport wave\n|cases.py:'
  'pyflakes|scripts/windows_diff.py|\ndef planted():\n    return undefined_name\n|windows_diff.py:'
  'shell|scripts/wine_run|\n[ $1 = planted ] && echo planted\n|scripts/wine_run'
  'shell|tests/build/include_rules_test.sh|\nplanted=$(ls *.txt)\n|tests/build/include_rules_test.sh'
  'format|lib/triage.cpp|\nint  planted( int a ){return a;}\n|lib/triage.cpp'
  'format|tests/python/fault_shim.c|\nint  planted( int a ){return a;}\n|fault_shim.c'
  'imports|python/double_byte/_library.py|\ndef planted() -> None:\n    import double_byte  # noqa\n    del double_byte\n|double_byte <-> double_byte._library'
)
for case in "${cases[@]}"; do
  IFS='|' read -r name file planted names <<<"$case"
  # shellcheck disable=SC2059 # the planted text has printf's escapes
  printf "$planted" >>"$tree/$file"
  if output=$(bash "$check" "$name" "$tree" 2>&1); then
    echo "$name with a fault planted in $file: the check passes: $output" >&2
    failures=$((failures + 1))
  elif [[ $output != *"$names"* ]]; then
    echo "$name with a fault planted in $file: the finding does not name $names: $output" >&2
    failures=$((failures + 1))
  fi
  cp "$root/$file" "$tree/$file"
done
((failures == 0)) || exit 1
echo "static checks: ${#cases[@]} planted faults found"
