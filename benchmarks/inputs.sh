#!/usr/bin/env bash
# Makes the benchmark inputs in DIR, unless they are there from the same
# generators and sizes: make_inputs.py's texts of SIZE_MB and make_batch.py's
# COUNT small files in DIR/batch.
#
#   benchmarks/inputs.sh DIR SIZE_MB COUNT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1 size_mb=$2 count=$3
mkdir -p "$dir"
stamp=$(sha256sum "$here/make_inputs.py" | cut -c1-16)-$size_mb
if [[ $(cat "$dir/inputs.stamp" 2> /dev/null) != "$stamp" ]]; then
  echo "making the inputs in $dir ..." >&2
  python3 "$here/make_inputs.py" "$dir" "$size_mb"
  echo "$stamp" > "$dir/inputs.stamp"
fi
batch_stamp=$(sha256sum "$here/make_batch.py" | cut -c1-16)-$count-$stamp
if [[ $(cat "$dir/batch.stamp" 2> /dev/null) != "$batch_stamp" ]]; then
  echo "making the small files in $dir/batch ..." >&2
  rm -rf "$dir/batch"
  python3 "$here/make_batch.py" "$dir" "$count"
  echo "$batch_stamp" > "$dir/batch.stamp"
fi
