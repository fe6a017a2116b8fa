#!/usr/bin/env bash
# Installs what is missing (scripts/install_deps.sh samples), builds the
# programs and runs them on the bundled samples.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install_deps.sh samples
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset release >/dev/null

enc_detect="$root/build/release/bin/enc_detect"
b5_norm="$root/build/release/bin/b5_norm"

echo "== enc_detect on the samples"
(cd samples && "$enc_detect" big5.txt && "$enc_detect" gb.txt)

# b5_norm reads b5_stand.txt from, and writes protokol.txt to, the current
# directory: it runs in a scratch directory of its own.
work="$root/build/samples-run"
rm -rf "$work"
mkdir -p "$work"
cp samples/b5_stand.txt samples/big5.txt "$work"
cd "$work"
echo "== b5_norm big5.txt normalized.txt"
"$b5_norm" big5.txt normalized.txt
echo "== protokol.txt (entry, variant, standard, hits), shown as UTF-8"
iconv -f BIG5 -t UTF-8 protokol.txt
echo "== changed lines, shown as UTF-8"
diff <(iconv -f BIG5 -t UTF-8 big5.txt) <(iconv -f BIG5 -t UTF-8 normalized.txt) || true
echo "== enc_detect on the result"
"$enc_detect" normalized.txt
echo "== b5_table big5.txt: a table from Debian's variant data, shown as UTF-8"
"$root/build/release/bin/b5_table" big5.txt -o made_table.txt
iconv -f BIG5 -t UTF-8 made_table.txt
