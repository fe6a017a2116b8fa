#include "core/normalize/pass.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/byte_runs.h"

namespace normalize {
namespace {

constexpr size_t block = core::block_bytes;

// Blocks are scanned a chunk at a time: the chunk's blocks are scanned, the
// chunk is copied to the output (unless the output is the input's own
// memory), then the listed pairs found are replaced there while both are
// still in the cache. The chunks of a call grow from 256 bytes to 4 KiB, so
// that a call that stops early, before a short standard form, has scanned
// at most about twice what it takes.
constexpr size_t chunk_blocks = 64;
constexpr size_t chunk_bytes = chunk_blocks * block;
constexpr size_t first_chunk_bytes = 4 * block;

// The listed pairs of a chunk's blocks: found among each block's lead bytes
// by the table's byte map, a load for each; noted a block at a time; and
// given by position once the chunk is scanned. What is noted lies in a
// `notes` of the caller's, apart from the object, so that the compiler sees
// that no store to it changes what the object holds.
template <class runs>
class listed_pairs {
 public:
  struct notes {
    uint64_t block_pairs[chunk_blocks];  // the pairs found in each block, a bit each
  };

  listed_pairs(const variant_table& table, notes& kept) : listed_(table.listed), notes_(kept) {}

  uint64_t at_leads(const uint8_t* bytes, uint64_t leads) const {
    return core::mapped_leads(bytes, leads, listed_);
  }
  void start_chunk() { noted_ = 0; }
  // Notes the pairs found in the chunk's index-th block.
  void note(size_t index, uint64_t found) {
    notes_.block_pairs[index] = found;
    noted_ |= static_cast<uint64_t>(found != 0) << index;
  }
  // The positions of the listed pairs noted, from `chunk` (where the chunk
  // starts in `bytes`), into `at`, which has room for three past the last;
  // how many there are.
  size_t positions(const uint8_t*, size_t chunk, uint32_t* at) const {
    size_t count = 0;
    for (uint64_t noted = noted_; noted != 0; noted &= noted - 1) {
      const auto index = static_cast<size_t>(std::countr_zero(noted));
      core::append_positions(notes_.block_pairs[index],
                             static_cast<uint32_t>(chunk + index * block), at, count);
    }
    return count;
  }

 private:
  const uint8_t* listed_;
  notes& notes_;
  uint64_t noted_ = 0;  // the blocks with pairs found, a bit each
};

#if DBT_BYTE_RUNS_AVX512
// On AVX-512 the pairs of a block are those that pass the table's filter,
// 64 bytes at once; their offsets are packed as they are noted, without a
// branch on how many there are, and the map keeps the listed ones among them.
template <>
class listed_pairs<core::avx512_runs> {
 public:
  // The block and the offset in it of each pair that passed: at most one for
  // two bytes, and a block's 64 stored at once.
  struct notes {
    uint8_t blocks[chunk_bytes / 2 + block];
    uint8_t offsets[chunk_bytes / 2 + block];
  };

  DBT_AVX512_CODE listed_pairs(const variant_table& table, notes& kept)
      : filter_(table.filter), listed_(table.listed), notes_(kept) {
    alignas(64) uint8_t offsets[block];
    for (size_t n = 0; n < block; ++n)
      offsets[n] = static_cast<uint8_t>(n);
    block_offsets_ = _mm512_load_si512(offsets);
  }

  DBT_AVX512_CODE uint64_t at_leads(const uint8_t* bytes, uint64_t leads) const {
    return filter_.passing(bytes, leads);
  }
  void start_chunk() { count_ = 0; }
  DBT_AVX512_CODE void note(size_t index, uint64_t found) {
    _mm512_storeu_si512(notes_.offsets + count_, _mm512_maskz_compress_epi8(found, block_offsets_));
    _mm512_storeu_si512(notes_.blocks + count_, _mm512_set1_epi8(static_cast<char>(index)));
    count_ += static_cast<size_t>(std::popcount(found));
  }
  // Of the pairs that passed, the listed ones, by the byte map, kept without
  // a branch on each.
  size_t positions(const uint8_t* bytes, size_t chunk, uint32_t* at) const {
    size_t kept = 0;
    for (size_t n = 0; n < count_; ++n) {
      const size_t position = chunk + notes_.blocks[n] * block + notes_.offsets[n];
      at[kept] = static_cast<uint32_t>(position);
      kept += listed_[core::pair_index_at(bytes + position)];
    }
    return kept;
  }

 private:
  core::avx512_pair_filter filter_;
  __m512i block_offsets_;  // byte n is n
  const uint8_t* listed_;
  notes& notes_;
  size_t count_ = 0;
};
#endif

// Lead bytes are found 64 at a time from the bytes of 0x80 and above, the
// first byte of a block being a trail byte when the last of the block before
// opened a pair. The pairs that open at lead bytes are tested against the
// table (listed_pairs, by the byte map or on AVX-512 by its filter), and the
// positions of the listed ones noted without a branch on them; they are
// replaced once the chunk is scanned. The progress
// lines fall where the count reaches the next thousand, or one byte later
// when that byte is a trail byte.
template <class runs>
[[gnu::always_inline]] inline bulk_result bulk_steps_with(
    std::span<const uint8_t> bytes, std::span<uint8_t> room, const variant_table& table,
    hit_counts& entry_hits, const pass_counts& counts, progress_events& found) {
  bulk_result result;
  found.count = 0;
  const size_t limit = std::min({bytes.size(), room.size(), bulk_call_limit});
  if (limit == 0) return result;
  const uint8_t* in = bytes.data();
  uint8_t* out = room.data();
  // The output is the input itself: nothing to copy. Otherwise it is other
  // memory, or the input's own from some bytes before it, which the copy
  // (a memmove) fills from the front.
  const bool in_place = out == in;
  const auto in_address = reinterpret_cast<uintptr_t>(in);
  const auto out_address = reinterpret_cast<uintptr_t>(out);
  const bool behind = out_address < in_address && in_address - out_address < room.size();
  typename listed_pairs<runs>::notes notes;
  listed_pairs<runs> pairs(table, notes);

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
  core::lead_walk walk;
  bool lead_at_end = false;

  size_t copied = 0;
  // A pair that opens at a chunk's end is replaced with its trail byte
  // copied, so the copy runs one byte ahead.
  auto copy_to = [&](size_t end) {
    if (!in_place) std::memmove(out + copied, in + copied, end - copied);
    copied = end;
  };
  // The listed pairs of a chunk, by position: at most one for two bytes.
  uint32_t hit_at[chunk_bytes / 2 + 4];
  size_t chunk_size = first_chunk_bytes;
  for (size_t chunk = 0; chunk < limit;
       chunk += chunk_size, chunk_size = std::min(2 * chunk_size, chunk_bytes)) {
    const size_t chunk_end = std::min(limit, chunk + chunk_size);
    if (walk.trail_first == 0) {
      const size_t singles = core::count_single_bytes_with<runs>(in + chunk, chunk_end - chunk);
      if (singles == chunk_end - chunk) {
        // Single bytes only: a progress line falls on each thousandth byte.
        for (; threshold < chunk_end; threshold += 1000) {
          events[event_count] = {threshold,
                                 counts.byte_count + static_cast<int64_t>(threshold) + 1};
          ++event_count;
        }
        copy_to(std::min(limit, chunk_end + 1));
        continue;
      }
      // No pair open and single bytes before it: the first byte from 0x80
      // opens a pair.
      if (first_pair == limit) first_pair = chunk + singles;
    }
    pairs.start_chunk();
    // One block: its lead bytes, the listed pairs among them and the
    // progress lines that fall in it. An edge block holds the limit, so
    // that it may be the last of the bytes given and hold fewer than 65.
    auto scan_block = [&](size_t start, auto edge) __attribute__((always_inline)) {
      const uint8_t* at = in + start;
      uint64_t high;
      uint64_t last = 0;  // the last position before the limit
      alignas(32) uint8_t last_bytes[block + 32];
      if constexpr (edge) {
        // 65 bytes are read from `at`; near the end of the bytes given
        // they come from a copy padded with zeros.
        if (bytes.size() - start <= block) {
          std::memset(last_bytes, 0, sizeof last_bytes);
          std::memcpy(last_bytes, at, bytes.size() - start);
          at = last_bytes;
        }
        high = runs::high(at);
        const size_t positions = limit - start;
        if (positions < block) high &= (uint64_t{1} << positions) - 1;
        last = uint64_t{1} << (positions - 1);
      } else {
        high = runs::high(at);
      }
      const uint64_t trail_first = walk.trail_first;
      const uint64_t leads = walk.next(high);
      const size_t index = (start - chunk) / block;
      uint64_t hits = 0;
      if (leads != 0) {
        hits = pairs.at_leads(at, leads);
        if (edge && (leads & last) != 0) {
          // A lead byte at the limit: its trail byte is not given, or has
          // no room; the ordinary step takes it.
          lead_at_end = true;
          hits &= ~last;
        }
      }
      pairs.note(index, hits);
      if (threshold >= start + block) [[likely]]
        return;
      const uint64_t trails = leads << 1 | trail_first;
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
    };
    // The blocks that end before the limit, then the one that holds it.
    const size_t plain_end = limit > block ? std::min(chunk_end, limit - block) : chunk;
    size_t start = chunk;
    for (; start < plain_end; start += block)
      scan_block(start, std::false_type());
    for (; start < chunk_end; start += block)
      scan_block(start, std::true_type());
    // The input is as it was given until the copy below.
    const size_t hit_count = pairs.positions(in, chunk, hit_at);
    const size_t copy_end = std::min(limit, chunk_end + 1);
    copy_to(copy_end);
    // The pairs are read from the output, where the copy put them.
    for (size_t n = 0; n < hit_count; ++n) {
      const size_t at = hit_at[n];
      const uint16_t number = table.first_entry[core::pair_index_at(out + at)];
      const table_entry& entry = table.entries[number - 1];
      if (entry.standard.length != 2) [[unlikely]] {
        taken = at;
        result.stop = bulk_stop::short_standard;
        // Behind the input, the copy has moved bytes from `taken` on over
        // the input's own; they go back, for the ordinary step to read.
        if (behind) std::memmove(out + (in_address - out_address) + at, out + at, copy_end - at);
        break;
      }
      ++entry_hits.hit_count[number - 1];
      std::memcpy(out + at, entry.standard.bytes, 2);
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

bulk_result bulk_steps_portable(std::span<const uint8_t> bytes, std::span<uint8_t> room,
                                const variant_table& table, hit_counts& hits,
                                const pass_counts& counts, progress_events& events) {
  return bulk_steps_with<core::portable_runs>(bytes, room, table, hits, counts, events);
}

#if DBT_BYTE_RUNS_SSE2
bulk_result bulk_steps_sse2(std::span<const uint8_t> bytes, std::span<uint8_t> room,
                            const variant_table& table, hit_counts& hits, const pass_counts& counts,
                            progress_events& events) {
  return bulk_steps_with<core::sse2_runs>(bytes, room, table, hits, counts, events);
}
#endif

#if DBT_BYTE_RUNS_AVX2
// Everything it calls is compiled into it, for AVX2.
DBT_AVX2_CODE __attribute__((flatten)) bulk_result bulk_steps_avx2(
    std::span<const uint8_t> bytes, std::span<uint8_t> room, const variant_table& table,
    hit_counts& hits, const pass_counts& counts, progress_events& events) {
  return bulk_steps_with<core::avx2_runs>(bytes, room, table, hits, counts, events);
}
#endif

#if DBT_BYTE_RUNS_AVX512
DBT_AVX512_CODE __attribute__((flatten)) bulk_result bulk_steps_avx512(
    std::span<const uint8_t> bytes, std::span<uint8_t> room, const variant_table& table,
    hit_counts& hits, const pass_counts& counts, progress_events& events) {
  return bulk_steps_with<core::avx512_runs>(bytes, room, table, hits, counts, events);
}
#endif

}  // namespace

bulk_function bulk_steps_on(core::byte_path path) {
  switch (path) {
    case core::byte_path::portable:
      break;
    case core::byte_path::sse2:
#if DBT_BYTE_RUNS_SSE2
      return bulk_steps_sse2;
#endif
      break;
    case core::byte_path::avx2:
#if DBT_BYTE_RUNS_AVX2
      return bulk_steps_avx2;
#endif
      break;
    case core::byte_path::avx512:
#if DBT_BYTE_RUNS_AVX512
      return bulk_steps_avx512;
#endif
      break;
  }
  return bulk_steps_portable;
}

bulk_result bulk_steps(std::span<const uint8_t> bytes, std::span<uint8_t> room,
                       const variant_table& table, hit_counts& hits, const pass_counts& counts,
                       progress_events& events) {
  return bulk_steps_on(core::byte_path_in_use())(bytes, room, table, hits, counts, events);
}

}  // namespace normalize
