#include "core/normalize/conversion_core.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "core/byte_runs.h"

namespace normalize {
namespace {

constexpr size_t block = core::block_bytes;
constexpr uint64_t even = 0x5555555555555555ULL;

// Blocks are scanned a chunk at a time: the chunk is copied to the output,
// its blocks are scanned, then the listed pairs found are replaced in the
// copy while both are still in the cache. The chunks of a call grow from
// 256 bytes to 4 KiB, so that a call that stops early, before a short
// standard form, has scanned at most about twice what it takes.
constexpr size_t chunk_blocks = 64;
constexpr size_t chunk_bytes = chunk_blocks * block;
constexpr size_t first_chunk_bytes = 4 * block;

struct vector_masks {
  static uint64_t high(const uint8_t* bytes) { return core::high_bytes(bytes); }
};

struct portable_masks {
  static uint64_t high(const uint8_t* bytes) { return core::high_bytes_portable(bytes); }
};

// Bit i is set when the two bytes at bytes[i] are a variant that the table
// lists, for i = parity, parity + 2, ... below 64 (so 65 bytes are read).
template <size_t parity, size_t... n>
uint64_t listed_at(const uint8_t* bytes, const uint8_t* listed, std::index_sequence<n...>) {
  auto at = [bytes, listed](size_t position) {
    return static_cast<uint64_t>(listed[pair_key(bytes[position], bytes[position + 1])])
           << position;
  };
  return (at(parity + 2 * n) | ...);
}

template <size_t parity>
uint64_t listed_pairs(const uint8_t* bytes, const uint8_t* listed) {
  return listed_at<parity>(bytes, listed, std::make_index_sequence<block / 2>());
}

// Lead bytes are found 64 at a time from the bytes of 0x80 and above, the
// first byte of a block being a trail byte when the last of the block before
// opened a pair. Pairs are tested against the table's byte map at even
// positions of a block, and at odd ones only in blocks with leads there. A
// block's hits are noted without a branch on them and replaced once the
// chunk is scanned. The progress lines fall where the count reaches the
// next thousand, or one byte later when that byte is a trail byte.
template <class masks>
bulk_result bulk_steps_with(std::span<const uint8_t> bytes, std::span<uint8_t> room,
                            const variant_table& table, hit_counts& entry_hits,
                            const pass_counts& counts, progress_events& found) {
  bulk_result result;
  found.count = 0;
  const size_t limit = std::min({bytes.size(), room.size(), bulk_call_limit});
  if (limit == 0) return result;
  const uint8_t* in = bytes.data();
  uint8_t* out = room.data();
  const uint8_t* listed = table.listed;

  // Where the byte that reaches the next thousand lies.
  int64_t due = counts.next_progress() - 1 - counts.byte_count;
  progress_event* events = found.at;
  size_t event_count = 0;
  if (due < 0) {
    // The byte before the first one given reached it as a trail byte.
    events[event_count++] = {0, counts.byte_count + 1};
    due += 1000;
  }
  size_t threshold = static_cast<size_t>(due);
  size_t first_pair = limit;
  size_t taken = limit;
  uint64_t trail_first = 0;  // the next block starts with a trail byte
  bool lead_at_end = false;

  size_t copied = 0;
  size_t block_starts[chunk_blocks];
  uint64_t block_hits[chunk_blocks];
  size_t chunk_size = first_chunk_bytes;
  for (size_t chunk = 0; chunk < limit;
       chunk += chunk_size, chunk_size = std::min(2 * chunk_size, chunk_bytes)) {
    const size_t chunk_end = std::min(limit, chunk + chunk_size);
    // A pair that opens at the chunk's end is replaced with its trail byte
    // copied, so the copy runs one byte ahead.
    const size_t copy_end = std::min(limit, chunk_end + 1);
    std::memcpy(out + copied, in + copied, copy_end - copied);
    copied = copy_end;
    if (trail_first == 0 &&
        core::count_single_bytes(in + chunk, chunk_end - chunk) == chunk_end - chunk) {
      // Single bytes only: a progress line falls on each thousandth byte.
      for (; threshold < chunk_end; threshold += 1000) {
        events[event_count] = {threshold, counts.byte_count + static_cast<int64_t>(threshold) + 1};
        ++event_count;
      }
      continue;
    }
    size_t noted = 0;
    for (size_t start = chunk; start < chunk_end; start += block) {
      const uint8_t* at = in + start;
      // 65 bytes are read from `at`; near the end of the bytes given they
      // come from a copy padded with zeros.
      alignas(16) uint8_t last_bytes[block + 16];
      if (bytes.size() - start <= block) {
        std::memset(last_bytes, 0, sizeof last_bytes);
        std::memcpy(last_bytes, at, bytes.size() - start);
        at = last_bytes;
      }
      uint64_t high = masks::high(at);
      const size_t positions = limit - start;
      uint64_t last = 0;  // the last position before the limit, in the block that holds it
      if (positions <= block) {
        if (positions < block) high &= (uint64_t{1} << positions) - 1;
        last = uint64_t{1} << (positions - 1);
      }
      const uint64_t leads = core::lead_bytes(high, trail_first);
      const uint64_t trails = leads << 1 | trail_first;
      trail_first = leads >> 63;
      uint64_t hits = 0;
      if (leads != 0) {
        hits = listed_pairs<0>(at, listed);
        if ((leads & ~even) != 0) hits |= listed_pairs<1>(at, listed);
        hits &= leads;
        if (first_pair == limit) first_pair = start + static_cast<size_t>(std::countr_zero(leads));
        if ((leads & last) != 0) {
          // A lead byte at the limit: its trail byte is not given, or has
          // no room; the ordinary step takes it.
          lead_at_end = true;
          hits &= ~last;
        }
      }
      block_starts[noted] = start;
      block_hits[noted] = hits;
      noted += hits != 0 ? 1 : 0;
      while (threshold < start + block) {
        size_t step = threshold + ((trails >> (threshold - start)) & 1);
        if (step >= limit) {
          threshold = limit;
          break;
        }
        events[event_count] = {step, counts.byte_count + static_cast<int64_t>(step) + 1};
        ++event_count;
        threshold += 1000;
      }
    }
    for (size_t n = 0; n < noted && result.stop == bulk_stop::bytes_used; ++n) {
      for (uint64_t hits = block_hits[n]; hits != 0; hits &= hits - 1) {
        size_t at = block_starts[n] + static_cast<size_t>(std::countr_zero(hits));
        uint16_t number = table.first_entry[pair_key(in[at], in[at + 1])];
        const table_entry& entry = table.entries[number - 1];
        if (entry.standard.length != 2) {
          taken = at;
          result.stop = bulk_stop::short_standard;
          break;
        }
        ++entry_hits.hit_count[number - 1];
        out[at] = entry.standard.bytes[0];
        out[at + 1] = entry.standard.bytes[1];
      }
    }
    if (result.stop != bulk_stop::bytes_used) break;
  }
  if (lead_at_end && result.stop == bulk_stop::bytes_used) taken = limit - 1;
  result.taken = taken;
  result.first_pair = std::min(first_pair, taken);
  while (event_count > 0 && events[event_count - 1].at >= taken)
    --event_count;
  found.count = event_count;
  return result;
}

}  // namespace

bulk_result bulk_steps(std::span<const uint8_t> bytes, std::span<uint8_t> room,
                       const variant_table& table, hit_counts& hits, const pass_counts& counts,
                       progress_events& events) {
  return bulk_steps_with<vector_masks>(bytes, room, table, hits, counts, events);
}

bulk_result bulk_steps_portable(std::span<const uint8_t> bytes, std::span<uint8_t> room,
                                const variant_table& table, hit_counts& hits,
                                const pass_counts& counts, progress_events& events) {
  return bulk_steps_with<portable_masks>(bytes, room, table, hits, counts, events);
}

}  // namespace normalize
