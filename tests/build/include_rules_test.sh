#!/usr/bin/env bash
# The include rules of scripts/static_checks.sh find an include against the
# layout: each case copies the sources into a scratch tree, plants one
# include and runs the check, which must fail naming the file; the untouched
# copy must pass.
#
#   bash include_rules_test.sh ROOT
set -euo pipefail
root=$1
check="$root/scripts/static_checks.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

copy() {
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree"
  (cd "$root" && tar -cf - core runtime programs lib tests/support fuzz) | tar -xf - -C "$scratch/tree"
}

copy
bash "$check" includes "$scratch/tree" >/dev/null || {
  echo "the untouched copy fails the include rules" >&2
  exit 1
}

failures=0
# file to plant into | include planted
cases=(
  'core/short_string.h|runtime/failure.h'
  'core/detect/scan.h|programs/enc_detect/detection_run.h'
  'runtime/frame.cpp|lib/double_byte.h'
  'runtime/byte_file.h|programs/b5_norm/file_pass.h'
  'lib/detection.cpp|runtime/host_io.h'
  'programs/enc_detect/main.cpp|programs/b5_norm/normalization_run.h'
  'tests/support/models.cpp|programs/b5_norm/file_pass.h@allowed'
)
for case in "${cases[@]}"; do
  file=${case%%|*}
  include=${case#*|}
  expect=fail
  [[ $include == *@allowed ]] && { include=${include%@allowed}; expect=pass; }
  copy
  printf '#include "%s"\n' "$include" >>"$scratch/tree/$file"
  if output=$(bash "$check" includes "$scratch/tree" 2>&1); then got=pass; else got=fail; fi
  if [[ $got != "$expect" ]]; then
    echo "$file including $include: the check should $expect, it did not: $output" >&2
    failures=$((failures + 1))
  elif [[ $expect == fail && $output != *"$file: includes $include"* ]]; then
    echo "$file including $include: the finding does not name it: $output" >&2
    failures=$((failures + 1))
  fi
done
((failures == 0)) || exit 1
echo "include rules: ${#cases[@]} planted includes judged right"
