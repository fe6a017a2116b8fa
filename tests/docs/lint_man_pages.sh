#!/usr/bin/env bash
# Renders each manual page given with mandoc -Tlint and with groff -ww -z
# -man (for the default device and for a UTF-8 terminal); any message fails.
set -uo pipefail
status=0
for tool in mandoc groff; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL $tool is not installed (Debian: apt-get install mandoc groff-base)"
    status=1
  fi
done
((status == 0)) || exit 1
for page in "$@"; do
  messages="$(mandoc -Tlint "$page" 2>&1
              groff -ww -z -man "$page" 2>&1
              groff -ww -z -man -Tutf8 "$page" 2>&1)"
  if [[ -n $messages ]]; then
    echo "FAIL $page"
    echo "$messages"
    status=1
  else
    echo "$page: no warnings"
  fi
done
exit "$status"
