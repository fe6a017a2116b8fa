#!/usr/bin/env bash
# The Windows build: cross-builds both programs, the library and the tests
# with mingw-w64 (static, warnings as errors), runs every Windows test under
# wine, runs the Linux and the Windows build on the same cases (no difference
# allowed), and builds the release archive, unpacks it and runs both programs
# and a C program built against its DLL from it, and one that decodes with it.
# Wine runs in a scratch prefix that is removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

fail() {
  echo "check_windows: $*" >&2
  exit 1
}

scratch="$(mktemp -d)"
export WINEPREFIX="$scratch/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# One wine server serves the whole check, kept running between programs (for
# a minute at most after the last), rather than one started and stopped
# around each pause. The prefix is made while the build runs, and is ready
# before any test.
start=$SECONDS
mkdir -p "$WINEPREFIX"
"$wineserver" -p60
scripts/wine_run wineboot -i >/dev/null 2>&1 &
boot=$!
cmake --preset mingw
cmake --build --preset mingw
wait "$boot" || fail "wineboot failed"
echo "check_windows: built, and the wine prefix ready, in $((SECONDS - start)) s"
# Wine itself fails now and then ("recvmsg: Connection reset by peer"): a
# test gets one more run, so that a failure left is the program's.
ctest --preset mingw --repeat until-pass:2
echo "check_windows: built and tested in $((SECONDS - start)) s"

# The differential check wants a Linux build of the programs: the gcc one
# when check.sh has made it, else the release one.
linux=build/gcc
if [[ ! -x $linux/bin/enc_detect || ! -x $linux/bin/b5_norm ]]; then
  cmake --workflow --preset release >/dev/null
  linux=build/release
fi
python3 scripts/windows_diff.py --linux "$linux" --windows build/mingw --wine scripts/wine_run

# The release archive.
rm -rf build/mingw/packages
(cd build/mingw && cpack -G ZIP -B packages >/dev/null)
shopt -s nullglob
zips=(build/mingw/packages/*.zip)
((${#zips[@]} == 1)) || fail "expected one .zip in build/mingw/packages, found ${#zips[@]}"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/mingw/CMakeCache.txt)"
# The DLL has the interface's version in its name, as the soname has.
dll_name="double-byte-$(sed -n 's/^DBT_LIBRARY_FILE_VERSION:INTERNAL=\([0-9]*\)\..*/\1/p' \
  build/mingw/CMakeCache.txt).dll"
top=double-byte-tools-$version-win64
expected="$top/LICENSE.txt
$top/README.txt
$top/b5_norm.exe
$top/doc/b5_norm.html
$top/doc/b5_norm.txt
$top/doc/enc_detect.html
$top/doc/enc_detect.txt
$top/$dll_name
$top/enc_detect.exe
$top/include/double_byte.h
$top/samples/README
$top/samples/b5_stand.txt
$top/samples/big5.txt
$top/samples/gb.txt"
unzip -q "${zips[0]}" -d "$scratch/zip"
listed="$(cd "$scratch/zip" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
[[ $listed == "$expected" ]] || fail "the archive holds:
$listed
expected:
$expected"
for binary in enc_detect.exe b5_norm.exe "$dll_name"; do
  x86_64-w64-mingw32-objdump -p "$scratch/zip/$top/$binary" | grep "DLL Name" |
    grep -qiv -e KERNEL32 -e msvcrt -e ntdll && fail "$binary needs a DLL beyond the system's"
done
cmp -s "$scratch/zip/$top/include/double_byte.h" lib/double_byte.h || fail "the archive's header differs"
grep -q "Runtime error" "$scratch/zip/$top/doc/enc_detect.txt" || fail "plain text manual page empty"
grep -q "<html" "$scratch/zip/$top/doc/b5_norm.html" || fail "HTML manual page empty"
# The Windows README: CR LF line ends only, the version filled in.
readme="$scratch/zip/$top/README.txt"
grep -q "double-byte-tools $version for Windows" "$readme" || fail "README.txt lacks its title"
if [[ $(grep -c $'\r$' "$readme") != $(wc -l <"$readme") ]] || grep -q '@[A-Z_]*@' "$readme"; then
  fail "README.txt has a line without CR LF, or a variable not filled in"
fi
grep -q "MIT License" "$scratch/zip/$top/LICENSE.txt" || fail "LICENSE.txt holds no licence"
grep -qv $'\r$' "$scratch/zip/$top/LICENSE.txt" && fail "LICENSE.txt has a line without CR LF"

# Both programs from the archive on its samples give what the Linux build gives.
mkdir "$scratch/linux"
cp "$scratch/zip/$top/samples/"* "$scratch/linux/"
cp -r "$scratch/zip/$top/samples" "$scratch/windows"
# DIR ENC_DETECT B5_NORM [RUNNER...]: the sample runs in DIR, standard
# output into DIR/stdout.
samples_run() {
  local dir="$1" enc_detect="$2" b5_norm="$3"
  shift 3
  (cd "$dir" && "$@" "$enc_detect" big5.txt && "$@" "$enc_detect" gb.txt &&
    "$@" "$b5_norm" big5.txt normalized.txt) >"$dir/stdout"
}
samples_run "$scratch/linux" "$root/$linux/bin/enc_detect" "$root/$linux/bin/b5_norm"
samples_run "$scratch/windows" "$scratch/zip/$top/enc_detect.exe" "$scratch/zip/$top/b5_norm.exe" \
  "$root/scripts/wine_run"
diff -r "$scratch/linux" "$scratch/windows" >/dev/null ||
  fail "the archive's programs and the Linux build differ on the samples"
[[ -s $scratch/windows/normalized.txt ]] || fail "b5_norm from the archive wrote nothing"

# A C program built against the archive's header and DLL gives enc_detect's
# lines on the samples.
dll="$scratch/dll"
mkdir "$dll"
cp "$scratch/zip/$top/$dll_name" "$scratch/zip/$top/samples/"{big5.txt,gb.txt} "$dll/"
x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -Werror -I"$scratch/zip/$top/include" \
  -o "$dll/report_line.exe" tests/package/report_line.c -L"$scratch/zip/$top" \
  -l"${dll_name%.dll}" ||
  fail "a C program does not build with the archive's header and DLL"
(cd "$dll" && for sample in big5.txt gb.txt; do "$root/scripts/wine_run" report_line.exe "$sample"; done) \
  >"$dll/stdout" || fail "the C program with the archive's DLL failed"
head -n 2 "$scratch/linux/stdout" | cmp -s - "$dll/stdout" ||
  fail "the archive's DLL gives other lines than enc_detect"
# And decodes the samples as Python's codecs do.
x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -Werror -I"$scratch/zip/$top/include" \
  -o "$dll/decode.exe" tests/package/decode.c -L"$scratch/zip/$top" -l"${dll_name%.dll}" ||
  fail "the decoding C program does not build with the archive's header and DLL"
for case in "cp950 big5.txt" "gb18030 gb.txt"; do
  read -r mapping sample <<<"$case"
  (cd "$dll" && "$root/scripts/wine_run" decode.exe "$mapping" "$sample") >"$dll/decoded" ||
    fail "the decoding C program with the archive's DLL failed on $sample"
  /usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(open(sys.argv[1], "rb").read().decode(sys.argv[2]).encode())' \
    "$dll/$sample" "$mapping" | cmp -s - "$dll/decoded" ||
    fail "the archive's DLL decodes $sample otherwise than Python's $mapping"
done
echo "check_windows: archive ${zips[0]} checked; passed in $((SECONDS - start)) s"
