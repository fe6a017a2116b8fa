#!/usr/bin/env bash
# Builds the programs, the library and the Python module for /usr, checks
# what `cmake --install` puts where, builds the four Debian packages, checks
# each with lintian (no error, no warning) and checks what each holds and
# declares. It unpacks them into a scratch root and runs the programs from
# there on the packaged samples. As root it then installs the four together
# with apt-get, runs enc_detect, the Python module under /usr/bin/python3,
# double-byte and a C program built with pkg-config's flags from the system,
# and purges the packages again; otherwise (not root, or the project's
# packages installed already, which it leaves as they are) it runs the same
# from the scratch root.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
build="$root/build/package"

fail() {
  echo "check_package: $*" >&2
  exit 1
}

cmake --preset release -B "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" >/dev/null
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
# The library's file: libdouble-byte.so.S.M.P beside its soname link
# libdouble-byte.so.S, in the package libdouble-byteS.
file_version="$(sed -n 's/^DBT_LIBRARY_FILE_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")"
interface=${file_version%%.*}
library_file="libdouble-byte.so.$file_version"
soname="libdouble-byte.so.$interface"
[[ $interface == 1 && $file_version == 1.*.* ]] ||
  fail "the library's file $library_file is not of the interface's soname libdouble-byte.so.1"
arch="$(dpkg --print-architecture)"
libdir="lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"

tools=double-byte-tools
library=libdouble-byte$interface
development=libdouble-byte-dev
python=python3-double-byte
packages=("$tools" "$library" "$development" "$python")

scratch="$(mktemp -d)"
installed_packages=false
cleanup() {
  if $installed_packages; then
    apt_get purge "${packages[@]}" >/dev/null 2>&1 ||
      echo "check_package: could not purge ${packages[*]}" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# PACKAGE: what the package holds under /usr (files and links), sorted; a
# `cmake --install` puts the same under its prefix.
holds() {
  {
    printf 'share/doc/%s/changelog.gz\nshare/doc/%s/copyright\n' "$1" "$1"
    case "$1" in
      "$tools")
        printf '%s\n' bin/b5_norm bin/b5_table bin/enc_detect \
          share/doc/$tools/{README,b5_stand.txt,big5.txt,gb.txt} \
          share/man/man1/{b5_norm,b5_table,enc_detect}.1.gz
        ;;
      "$library") printf '%s\n' "$libdir/$soname" "$libdir/$library_file" ;;
      "$development")
        printf '%s\n' include/double_byte.h "$libdir/libdouble-byte.so" \
          "$libdir/pkgconfig/double-byte.pc"
        ;;
      "$python")
        (cd python && find double_byte \( -name '*.py' -o -name py.typed \) \
          -printf 'lib/python3/dist-packages/%p\n')
        printf '%s\n' "lib/python3/dist-packages/double_byte-$version.dist-info/"{INSTALLER,METADATA} \
          bin/double-byte share/man/man1/{double-byte,double_byte.corpus}.1.gz
        ;;
    esac
  } | LC_ALL=C sort
}
# DIRECTORY: the files and links under it, sorted.
tree() {
  (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
}

expected="$(for package in "${packages[@]}"; do holds "$package"; done | LC_ALL=C sort)"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed="$(tree "$scratch/prefix")"
[[ $installed == "$expected" ]] || fail "cmake --install put:
$installed
expected:
$expected"
pc="$(PKG_CONFIG_LIBDIR="$scratch/prefix/$libdir/pkgconfig" pkg-config --cflags --libs double-byte)"
pc="${pc%" "}"
[[ $pc == "-I$scratch/prefix/include -L$scratch/prefix/$libdir -ldouble-byte" ]] ||
  fail "the installed double-byte.pc gives: $pc"

rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >/dev/null)
shopt -s nullglob
built=("$build"/packages/*.deb)
((${#built[@]} == ${#packages[@]})) ||
  fail "expected ${#packages[@]} .deb in $build/packages, found ${#built[@]}"
declare -A deb
for package in "${packages[@]}"; do
  architecture="$arch"
  [[ $package == "$python" ]] && architecture=all
  deb[$package]="$build/packages/${package}_${version}_${architecture}.deb"
  [[ -f ${deb[$package]} ]] || fail "no ${deb[$package]#"$root"/}"
done

# PACKAGE FIELD PATTERN: the control field matches the (glob) pattern.
field() {
  local value
  value="$(dpkg-deb -f "${deb[$1]}" "$2")"
  # shellcheck disable=SC2053 # the pattern is a glob on purpose
  [[ $value == $3 ]] || fail "$1: $2 is '$value', expected '$3'"
}
field "$tools" Architecture "$arch"
field "$tools" Section text
field "$tools" Depends "python3, libc6 (>= *)"
field "$tools" Recommends "opencc, unicode-data, $python"
field "$library" Architecture "$arch"
field "$library" Section libs
field "$library" Depends "libc6 (>= *), libstdc++6 (>= *)"
field "$development" Architecture "$arch"
field "$development" Section libdevel
field "$development" Depends "$library (= $version)"
field "$python" Architecture all
field "$python" Section python
field "$python" Depends "python3, $library (>= $version)"
field "$python" Suggests python3-distributed
field "$python" Recommends "fonts-noto-cjk | fonts-wqy-microhei"
for package in "$library" "$development" "$python"; do
  field "$package" Source "$tools"
done
# The library's package runs no maintainer script: ldconfig runs from the
# trigger, once after dpkg's run.
controls="$(dpkg-deb --ctrl-tarfile "${deb[$library]}" | tar -t | sed -n 's|^\./\(.\)|\1|p' | LC_ALL=C sort)"
[[ $controls == $'control\nmd5sums\nshlibs\ntriggers' ]] ||
  fail "$library has the control files:
$controls"
[[ $(dpkg-deb -I "${deb[$library]}" shlibs) == "libdouble-byte $interface $library (>= $version)" ]] ||
  fail "wrong shlibs in $library"
[[ $(dpkg-deb -I "${deb[$library]}" triggers) == "activate-noawait ldconfig" ]] ||
  fail "wrong triggers in $library"

# Informational tags (I:) aside, any tag fails; overrides, each with its
# reason, would go into the package's usr/share/lintian/overrides.
lintian --fail-on error,warning --tag-display-limit 0 "${deb[@]}" ||
  fail "lintian found errors or warnings"

unpacked="$scratch/root"
for package in "${packages[@]}"; do
  holding="$(dpkg-deb --fsys-tarfile "${deb[$package]}" | tar -t | sed -n 's|^\./usr/\(.*[^/]\)$|\1|p' |
    LC_ALL=C sort)"
  [[ $holding == "$(holds "$package")" ]] || fail "$package holds under /usr:
$holding
expected:
$(holds "$package")"
  dpkg-deb -x "${deb[$package]}" "$unpacked"
done
[[ $(ls -A "$unpacked") == usr && $(tree "$unpacked/usr") == "$expected" ]] ||
  fail "the packages hold files outside /usr"
for page in enc_detect b5_norm b5_table double-byte double_byte.corpus; do
  zcat "$unpacked/usr/share/man/man1/$page.1.gz" | cmp -s - "man/$page.1" ||
    fail "$page.1.gz differs"
done

# The packaged programs on the packaged samples, in a directory of their own.
bin="$unpacked/usr/bin"
doc="$unpacked/usr/share/doc/$tools"
work="$scratch/work"
mkdir "$work"
cp "$doc"/{big5.txt,gb.txt,b5_stand.txt} "$work"
cd "$work"
big5_line=$'  410   199  0.4854   0.9242  0.3225 - BIG5 - big5.txt\r'
report="$("$bin/enc_detect" big5.txt; "$bin/enc_detect" gb.txt)"
[[ $report == "$big5_line"$'\n  348   169  0.4856   0.2635  0.8416 - GB   - gb.txt\r' ]] ||
  fail "enc_detect from the package printed:
$report"
[[ -z $("$bin/b5_norm" big5.txt normalized.txt) ]] || fail "b5_norm printed something"
[[ $(wc -l < protokol.txt) == 6 ]] || fail "protokol.txt has not 6 lines"
[[ $("$bin/enc_detect" normalized.txt) == *" - BIG5 - normalized.txt"$'\r' ]] ||
  fail "the output of b5_norm is not BIG5"
cmp -s big5.txt normalized.txt && fail "b5_norm changed nothing"
# b5_table from the package, with the package's enc_detect beside it, makes
# a table with which b5_norm replaces what the table lists; gb.txt is left
# out, as enc_detect calls it GB: without the module (any installed on the
# system hidden, as the tests hide it), and through the packaged module,
# whose triage says so.
#
# JUDGE ENVIRONMENT...: b5_table, run with the variables given, leaves out
# gb.txt as JUDGE (enc_detect or triage) calls it GB, in a table that reads
# as BIG5.
b5_table_leaves_out_gb() {
  local judge="$1"
  shift
  env "$@" "$bin/b5_table" --verbose big5.txt gb.txt -o table.txt 2> table_messages.txt ||
    fail "b5_table (judged by $judge) failed"
  grep -q "left out gb.txt: $judge says GB" table_messages.txt ||
    fail "b5_table did not leave out gb.txt by $judge: $(cat table_messages.txt)"
  iconv -f BIG5 -t UTF-8 table.txt > /dev/null || fail "b5_table's table does not read as BIG5"
}
b5_table_leaves_out_gb enc_detect -u DOUBLE_BYTE_LIBRARY \
  "PYTHONPATH=$root/tests/programs/b5_table/without_module"
b5_table_leaves_out_gb triage "PYTHONPATH=$unpacked/usr/lib/python3/dist-packages" \
  "DOUBLE_BYTE_LIBRARY=$unpacked/usr/$libdir/$library_file"
mkdir made && cp big5.txt made/ && cp table.txt made/b5_stand.txt
(cd made && "$bin/b5_norm" big5.txt normalized.txt) || fail "b5_norm with the new table failed"
[[ $(wc -l < made/protokol.txt) == $(sed '1,/^\^\$\^\r$/d' table.txt | wc -l) ]] ||
  fail "b5_norm did not apply every entry of the table from b5_table"

# TOP: the packages as installed under TOP (empty for the system) on the
# packaged sample: enc_detect, the Python module (which must be the one under
# TOP, with the library under TOP) and a C program built against the header
# and the library with pkg-config's flags all give enc_detect's line.
smoke() {
  local top="$1" python_environment=(env -u DOUBLE_BYTE_LIBRARY -u PYTHONPATH)
  local pkg_config=(env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_SYSROOT_DIR)
  local run=(env -u LD_LIBRARY_PATH)
  if [[ -n $top ]]; then
    python_environment+=("PYTHONPATH=$top/usr/lib/python3/dist-packages"
      "DOUBLE_BYTE_LIBRARY=$top/usr/$libdir/$soname")
    pkg_config+=("PKG_CONFIG_SYSROOT_DIR=$top" "PKG_CONFIG_LIBDIR=$top/usr/$libdir/pkgconfig")
    run+=("LD_LIBRARY_PATH=$top/usr/$libdir")
  fi
  local smoke_dir="$scratch/smoke${top:+-unpacked}"
  mkdir "$smoke_dir"
  cp "$top/usr/share/doc/$tools/big5.txt" "$smoke_dir"
  cd "$smoke_dir"
  [[ $("$top/usr/bin/enc_detect" big5.txt) == "$big5_line" ]] ||
    fail "enc_detect from $top/usr/bin failed on big5.txt"
  local used
  used="$("${python_environment[@]}" /usr/bin/python3 -s -c '
import sys
import double_byte
data = open("big5.txt", "rb").read()
sys.stdout.buffer.write(double_byte.detect(data).report_line(b"big5.txt"))
print(double_byte.__file__)
print(next(line.split()[-1] for line in open("/proc/self/maps") if "libdouble-byte" in line))
')" || fail "the Python module from $top/usr failed"
  [[ $used == "$big5_line"$'\n'"$top/usr/lib/python3/dist-packages/double_byte/__init__.py
$top/usr/$libdir/$library_file" ]] || fail "the Python module from $top/usr gave:
$used"
  local flags
  flags="$("${pkg_config[@]}" pkg-config --cflags --libs double-byte)" ||
    fail "pkg-config knows no double-byte under $top/usr"
  # shellcheck disable=SC2086 # the flags are words
  cc -std=c99 -Wall -Wextra -Werror -o report_line "$root/tests/package/report_line.c" $flags ||
    fail "a C program does not build with the header and library from $top/usr"
  [[ $("${run[@]}" ./report_line big5.txt) == "$big5_line" ]] ||
    fail "a C program with the library from $top/usr gave another line"
  # double-byte runs its own Python with the module and library under TOP,
  # also where the python3 first on PATH sees no module.
  mkdir stub && printf '#!/bin/sh\necho "No module named double_byte" >&2\nexit 1\n' > stub/python3 &&
    chmod +x stub/python3
  local command=(env -u DOUBLE_BYTE_LIBRARY -u PYTHONPATH "PATH=$PWD/stub:$PATH"
    "$top/usr/bin/double-byte")
  [[ $("${command[@]}" --version) == "double-byte $version" ]] ||
    fail "double-byte from $top/usr/bin gave no version"
  [[ $("${command[@]}" triage - < big5.txt 2> /dev/null | sed -n 2p) == -$'\t'BIG5$'\t'* ]] ||
    fail "double-byte from $top/usr/bin did not triage standard input"
  mkdir in && cp big5.txt in/
  "${command[@]}" convert --out out in 2> /dev/null ||
    fail "double-byte from $top/usr/bin did not convert big5.txt"
  cmp -s out/big5.txt <(iconv -f BIG5 -t UTF-8 big5.txt) ||
    fail "double-byte from $top/usr/bin converted big5.txt wrongly"
}

apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 -y -q "$@"
}
# PACKAGE: whether dpkg has the package installed or its configuration files.
present() {
  local status
  status="$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" || return 1
  [[ -n $status && $status != not-installed ]]
}

install_here=false
if ((EUID == 0)); then
  install_here=true
  for package in "${packages[@]}"; do
    if present "$package"; then
      echo "check_package: $package is installed already: the packages are checked unpacked" \
        "in a scratch root, not installed" >&2
      install_here=false
    fi
  done
else
  echo "check_package: not root: the packages are checked unpacked in a scratch root," \
    "not installed" >&2
fi
if $install_here; then
  # apt-get would install the four packages and nothing else, so that
  # purging them leaves the system as it was.
  before="$(dpkg-query -W -f='${Package}:${Architecture} ${Version} ${db:Status-Abbrev}\n')"
  plan="$(apt_get install -s --no-install-recommends "${deb[@]}" 2>&1)" ||
    fail "apt-get would not install the packages:
$plan"
  changes="$(sed -n 's/^\(Inst\|Remv\|Purg\) \([^ ]*\).*/\1 \2/p' <<<"$plan" | LC_ALL=C sort)"
  [[ $changes == "$(printf 'Inst %s\n' "${packages[@]}" | LC_ALL=C sort)" ]] ||
    fail "installing the packages would change more than them (install their dependencies first):
$changes"
  log="$(apt_get install --no-install-recommends "${deb[@]}" 2>&1)" || fail "apt-get install failed:
$log"
  installed_packages=true
  escaped=${soname//./\\.}
  ldconfig -p | grep -q "$escaped .*=> .*/$libdir/$escaped$" ||
    fail "ldconfig's cache has no $soname: the trigger did not run"
  smoke ""
  cd "$root"
  log="$(apt_get purge "${packages[@]}" 2>&1)" || fail "apt-get purge failed:
$log"
  installed_packages=false
  [[ $(dpkg-query -W -f='${Package}:${Architecture} ${Version} ${db:Status-Abbrev}\n') == "$before" ]] ||
    fail "dpkg's packages differ from before the install"
  while read -r path; do
    [[ -e /usr/$path || -L /usr/$path ]] && fail "/usr/$path is left after the purge"
  done <<<"$expected"
  [[ -e /usr/lib/python3/dist-packages/double_byte ]] &&
    fail "/usr/lib/python3/dist-packages/double_byte is left after the purge"
  ldconfig -p | grep -q libdouble-byte && fail "ldconfig's cache still has libdouble-byte"
  where="installed, run and purged again"
else
  smoke "$unpacked"
  where="run from a scratch root"
fi

echo "packages ok ($where):"
for package in "${packages[@]}"; do
  echo "  ${deb[$package]#"$root"/}"
done
