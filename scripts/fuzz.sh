#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them at once, each for
# FUZZ_SECONDS seconds (30 by default), starting from its seed
# corpus in fuzz/corpus. Each writes its own log, build/fuzz/TARGET.log. A
# crash or a broken invariant in any fails the run; the input that found it
# is left in build/fuzz/findings, and the inputs that found new paths in
# build/fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(table normalization scan library triage decode)
# All run for the same time; with fewer processors than targets they share
# them, so that a small machine's check takes no longer (the corpora are
# replayed by every test build besides).
seconds=${FUZZ_SECONDS:-30}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/findings

# Fuzzers still running when this script ends early (Ctrl-C, a failure of
# its own) are stopped with it.
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
for target in "${targets[@]}"; do
  work="build/fuzz/corpus/$target"
  mkdir -p "$work"
  "build/fuzz/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$target-" \
    "$work" "fuzz/corpus/$target" >"build/fuzz/$target.log" 2>&1 &
  pids+=($!)
done

failed=()
for i in "${!targets[@]}"; do
  target="${targets[i]}"
  log="build/fuzz/$target.log"
  if wait "${pids[i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target: ${runs:-?} inputs in ${seconds} s, no finding"
  else
    tail -n 60 "$log"
    echo "fuzz: $target found a fault; the input is in build/fuzz/findings" >&2
    failed+=("$target")
  fi
done
pids=()
((${#failed[@]} == 0)) || {
  echo "fuzz: faults found by: ${failed[*]}" >&2
  exit 1
}
