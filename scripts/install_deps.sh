#!/usr/bin/env bash
# Installs the Debian packages that are missing for a task:
#   bash scripts/install_deps.sh           everything scripts/check.sh needs
#   bash scripts/install_deps.sh samples   what scripts/run_samples.sh needs
# As root, or with sudo that asks no password, it installs what is missing
# with apt-get (and does nothing when nothing is); otherwise it names the
# packages to install and fails.
set -euo pipefail

# The build, b5_table and its data, and the programs run on the samples.
samples=(cmake make g++ python3 opencc unicode-data)
# The tests (GNU parallel for the examples of the guide; the Python module's
# tests run under Debian's Python with its pytest, Hypothesis and Dask's
# distributed; the Chinese manual pages and the catalogs of iso-codes for the triage
# corpus and its hard cases, and the Japanese pages with them for the evidence and
# the measured set of repair; the corpus report's charts need matplotlib, and its
# page is rendered in headless Chromium, with a CJK font for its names, and its
# screenshot read with PIL), the package check and the reliability checks (the
# static checks: clang-format, shellcheck, pyflakes and mypy too).
tests=(clang libgtest-dev util-linux mandoc groff-base dpkg-dev file lintian parallel
  libclang-rt-14-dev clang-tidy cppcheck libbenchmark-dev python3-pytest python3-hypothesis
  python3-distributed manpages-zh manpages-ja iso-codes python3-matplotlib python3-pil chromium
  fonts-wqy-microhei clang-format shellcheck python3-pyflakes python3-mypy)
# The Windows build and its tests under wine (scripts/check_windows.sh).
windows=(g++-mingw-w64-x86-64-posix wine64 googletest locales unzip)

case "${1:-all}" in
  samples) packages=("${samples[@]}") ;;
  all) packages=("${samples[@]}" "${tests[@]}" "${windows[@]}") ;;
  *)
    echo "usage: bash scripts/install_deps.sh [samples]" >&2
    exit 2
    ;;
esac

if ! command -v dpkg-query >/dev/null; then
  echo "install_deps: not a Debian system; make sure these (or their equivalents) are" \
    "installed: ${packages[*]}" >&2
  exit 0
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
((${#missing[@]} > 0)) || exit 0

if ((EUID == 0)); then
  as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as_root=(sudo)
else
  echo "install_deps: these Debian packages are missing: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "install_deps: installing ${missing[*]}" >&2
# apt-get's output is shown only when it fails.
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "install_deps: apt-get could not install ${missing[*]}" >&2
  exit 1
fi
