#!/usr/bin/env bash
# Builds the programs for /usr, checks what `cmake --install` puts where,
# builds the Debian package, checks it with lintian (no error, no warning),
# unpacks it into a scratch root with dpkg -x and runs the programs from
# there on the packaged samples.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
build="$root/build/package"
doc=share/doc/double-byte-tools

fail() {
  echo "check_package: $*" >&2
  exit 1
}

cmake --preset release -B "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" >/dev/null

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# What an install puts under its prefix, and what the package holds under /usr.
expected="bin/b5_norm
bin/b5_table
bin/enc_detect
$doc/README
$doc/b5_stand.txt
$doc/big5.txt
$doc/changelog.gz
$doc/copyright
$doc/gb.txt
share/man/man1/b5_norm.1.gz
share/man/man1/b5_table.1.gz
share/man/man1/enc_detect.1.gz"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed="$(cd "$scratch/prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
[[ $installed == "$expected" ]] || fail "cmake --install put:
$installed
expected:
$expected"

rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >/dev/null)
shopt -s nullglob
debs=("$build"/packages/*.deb)
((${#debs[@]} == 1)) || fail "expected one .deb in $build/packages, found ${#debs[@]}"
deb="${debs[0]}"

[[ $(dpkg-deb -f "$deb" Package) == double-byte-tools ]] || fail "wrong package name"
[[ $(dpkg-deb -f "$deb" Architecture) == "$(dpkg --print-architecture)" ]] ||
  fail "wrong architecture"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no dependency on libc6"
dpkg-deb -f "$deb" Depends | grep -q python3 || fail "no dependency on python3"
# Informational tags (I:) aside, any tag fails; overrides, each with its
# reason, would go into the package's usr/share/lintian/overrides.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" ||
  fail "lintian found errors or warnings in $deb"
# As root, let dpkg judge whether the package would install on this system
# (its dependencies met), without installing it.
if ((EUID == 0)); then
  dpkg --dry-run -i "$deb" >/dev/null || fail "dpkg would not install $deb"
fi

unpacked="$scratch/root"
dpkg -x "$deb" "$unpacked"
packaged="$(cd "$unpacked/usr" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
[[ $packaged == "$expected" ]] || fail "the package holds under /usr:
$packaged
expected:
$expected"
for page in enc_detect b5_norm b5_table; do
  zcat "$unpacked/usr/share/man/man1/$page.1.gz" | cmp -s - "man/$page.1" ||
    fail "$page.1.gz differs"
done

# The packaged programs on the packaged samples, in a directory of their own.
bin="$unpacked/usr/bin"
work="$scratch/work"
mkdir "$work"
cp "$unpacked/usr/$doc"/{big5.txt,gb.txt,b5_stand.txt} "$work"
cd "$work"
report="$("$bin/enc_detect" big5.txt; "$bin/enc_detect" gb.txt)"
[[ $report == $'  410   199  0.4854   0.9242  0.3225 - BIG5 - big5.txt\r
  348   169  0.4856   0.2635  0.8416 - GB   - gb.txt\r' ]] ||
  fail "enc_detect from the package printed:
$report"
[[ -z $("$bin/b5_norm" big5.txt normalized.txt) ]] || fail "b5_norm printed something"
[[ $(wc -l < protokol.txt) == 6 ]] || fail "protokol.txt has not 6 lines"
[[ $("$bin/enc_detect" normalized.txt) == *" - BIG5 - normalized.txt"$'\r' ]] ||
  fail "the output of b5_norm is not BIG5"
cmp -s big5.txt normalized.txt && fail "b5_norm changed nothing"
# b5_table from the package, with the package's enc_detect beside it, makes
# a table with which b5_norm replaces what the table lists; gb.txt is left
# out, as enc_detect calls it GB.
"$bin/b5_table" big5.txt gb.txt -o table.txt 2> table_messages.txt || fail "b5_table failed"
grep -q "left out gb.txt: enc_detect says GB" table_messages.txt ||
  fail "b5_table did not leave out gb.txt"
mkdir made && cp big5.txt made/ && cp table.txt made/b5_stand.txt
(cd made && "$bin/b5_norm" big5.txt normalized.txt) || fail "b5_norm with the new table failed"
[[ $(wc -l < made/protokol.txt) == $(sed '1,/^\^\$\^\r$/d' table.txt | wc -l) ]] ||
  fail "b5_norm did not apply every entry of the table from b5_table"

echo "package ok: ${deb#"$root"/}"
