/*
 * Detects once which byte paths this build and processor share, and lets a caller override the
 * default choice of the widest. The list is built on first use and then only read, while the
 * override is a separate atomic byte.
 */
#include "core/byte_runs.h"

#include <atomic>

namespace core {
namespace {

struct path_list {
  // One slot for each byte_path value; find_paths appends without a bounds check, so another path
  // needs another slot.
  byte_path at[4];
  size_t count = 0;
};

path_list find_paths() {
  path_list paths;
  // Added unconditionally, so the list is never empty and indexing count - 1 is valid.
  paths.at[paths.count++] = byte_path::portable;
#if DBT_BYTE_RUNS_SSE2
  paths.at[paths.count++] = byte_path::sse2;
#endif
#if DBT_BYTE_RUNS_AVX2
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt"))
    paths.at[paths.count++] = byte_path::avx2;
#endif
#if DBT_BYTE_RUNS_AVX512
  // AVX-512 is listed only on top of AVX2, whose instructions its code also uses.
  if (paths.at[paths.count - 1] == byte_path::avx2 && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vbmi2"))
    paths.at[paths.count++] = byte_path::avx512;
#endif
  return paths;
}

const path_list& paths() {
  // Static storage keeps the span from byte_paths() valid for the whole run.
  static const path_list found = find_paths();
  return found;
}

// What use_byte_path chose; the widest path while it is `none`.
constexpr uint8_t none = 0xFF;
// Relaxed order suffices, as no other data is published through this byte.
std::atomic<uint8_t> chosen{none};

}  // namespace

std::span<const byte_path> byte_paths() {
  return {paths().at, paths().count};
}

byte_path byte_path_in_use() {
  uint8_t path = chosen.load(std::memory_order_relaxed);
  if (path != none) return static_cast<byte_path>(path);
  return paths().at[paths().count - 1];
}

void use_byte_path(byte_path path) {
  chosen.store(static_cast<uint8_t>(path), std::memory_order_relaxed);
}

std::string_view byte_path_name(byte_path path) {
  switch (path) {
    case byte_path::portable:
      return "portable";
    case byte_path::sse2:
      return "SSE2";
    case byte_path::avx2:
      return "AVX2";
    case byte_path::avx512:
      return "AVX-512";
  }
  return "?";
}

}  // namespace core
