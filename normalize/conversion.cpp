#include "normalize/conversion.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <utility>

#include "common/byte_runs.h"
#include "common/frame.h"
#include "normalize/places.h"

namespace normalize {
namespace {

constexpr uint8_t missing_trail = 0x3F;  // "?"

void write_progress_line(int64_t byte_count) {
  common::write_integer(common::console_output, byte_count, 0);
  common::end_line(common::console_output);
  common::verify_io(places::progress_line);
}

// Bit i is set when the two bytes at bytes[i] are a variant that the table
// lists, for i = parity, parity + 2, ... below 64 (so 65 bytes are read).
template <size_t parity, size_t... n>
uint64_t listed_at(const uint8_t* bytes, const uint8_t* listed, std::index_sequence<n...>) {
  auto at = [bytes, listed](size_t position) {
    return static_cast<uint64_t>(listed[bytes[position] | bytes[position + 1] << 8]) << position;
  };
  return (at(parity + 2 * n) | ...);
}

template <size_t parity>
uint64_t listed_pairs(const uint8_t* bytes, const uint8_t* listed) {
  return listed_at<parity>(bytes, listed, std::make_index_sequence<common::block_bytes / 2>());
}

// The steps that the bytes already read can take without a system call:
// each finds its trail byte read and room for its bytes in the output
// buffer, and none is due for a progress line. Stops before the step that
// is, before a lead byte that is the last byte read, and before a pair
// whose standard form is not two bytes long; the ordinary step does those.
// The bytes are copied to the output buffer at once, then looked at 64 at
// a time, and each listed pair among them is replaced in the copy.
void take_held_steps(common::byte_file& input, common::byte_file& output, variant_table& table,
                     pass_counts& counts) {
  constexpr size_t block = common::block_bytes;
  constexpr uint64_t even = 0x5555555555555555ULL;
  auto steps_that_fit = [&] {
    int64_t before_due = counts.next_progress() - counts.byte_count - 1;
    std::span<const uint8_t> held = common::unread_bytes(input);
    std::span<uint8_t> room = common::write_room(output);
    if (before_due <= 0 || held.size() < 2 || room.size() < 2) return size_t{0};
    return std::min({held.size() - 1, room.size() - 1, static_cast<size_t>(before_due)});
  };
  // before_due is below 1000: a progress line is due at least that often.
  constexpr size_t block_limit = 1000;
  auto take = [&](size_t bytes) {
    common::take_unread(input, bytes);
    common::commit_written(output, bytes);
    counts.byte_count += static_cast<int64_t>(bytes);
  };

  size_t limit = steps_that_fit();
  if (limit == 0) return;
  const uint8_t* in = common::unread_bytes(input).data();
  size_t singles = common::count_single_bytes(in, limit);
  std::memcpy(common::write_room(output).data(), in, singles);
  take(singles);
  if (singles == limit) return;

  // A pair follows. Every lookup below is made at this depth, so one stack
  // check stands for the check on entry of each.
  check_lookup_stack();
  // Steps start below `limit`; a pair that opens at limit - 1 takes one
  // byte more, which is held and has room.
  limit = steps_that_fit();
  std::span<const uint8_t> held = common::unread_bytes(input);
  in = held.data();
  uint8_t* out = common::write_room(output).data();
  std::memcpy(out, in, limit + 1);
  // What each block found, noted without a branch on it; the pairs found
  // are looked up after the scan, when these branches no longer wait for
  // the loads behind them.
  uint16_t block_starts[block_limit / (block / 2) + 2];
  uint64_t block_found[block_limit / (block / 2) + 2];
  size_t blocks = 0;
  uint64_t any_found = 0;
  auto note = [&](size_t start, uint64_t found) {
    block_starts[blocks] = static_cast<uint16_t>(start);
    block_found[blocks] = found;
    ++blocks;
    any_found |= found;
  };

  // Each block starts where a step starts, so its pairs open at even
  // distances from its start up to the first run of single bytes of odd
  // length. Only those distances are tested; a block where pairs go over to
  // odd distances in its second half ends there, one where they do so in
  // its first half is tested at both.
  size_t start = 0;
  while (start + block <= limit) {
    const uint8_t* bytes = in + start;
    uint64_t leads = common::lead_bytes(common::high_bytes(bytes), 0);
    uint64_t odd_leads = leads & ~even;
    uint64_t found = listed_pairs<0>(bytes, table.listed);
    size_t advance = block;
    if (odd_leads != 0) {
      auto first_odd = static_cast<size_t>(std::countr_zero(odd_leads));
      if (first_odd >= block / 2) {
        advance = first_odd;
        leads &= (uint64_t{1} << first_odd) - 1;
      } else {
        found |= listed_pairs<1>(bytes, table.listed);
        advance = block + (leads >> 63);
      }
    }
    found &= leads;
    note(start, found);
    start += advance;
  }
  if (start < limit) {
    size_t positions = limit - start;
    const uint8_t* bytes = in + start;
    alignas(16) uint8_t last_bytes[block + 8];
    if (held.size() - start <= block) {
      std::memset(last_bytes, 0, sizeof last_bytes);
      std::memcpy(last_bytes, bytes, held.size() - start);
      bytes = last_bytes;
    }
    uint64_t leads = common::lead_bytes(common::high_bytes(bytes), 0);
    leads &= (uint64_t{1} << positions) - 1;
    uint64_t found = listed_pairs<0>(bytes, table.listed) | listed_pairs<1>(bytes, table.listed);
    note(start, found & leads);
    start = limit + ((leads >> (positions - 1)) & 1);
  }
  for (size_t n = 0; any_found != 0 && n < blocks; ++n) {
    for (uint64_t found = block_found[n]; found != 0; found &= found - 1) {
      size_t at = block_starts[n] + static_cast<size_t>(std::countr_zero(found));
      table_entry& entry = listed_entry(table, in[at], in[at + 1]);
      if (entry.standard.length != 2) {
        take(at);
        return;
      }
      ++entry.hit_count;
      out[at] = entry.standard.bytes[0];
      out[at + 1] = entry.standard.bytes[1];
    }
  }
  take(start);
}

}  // namespace

pass_counts convert(common::byte_file& input, common::byte_file& output, variant_table& table) {
  using namespace common;
  pass_counts counts;
  for (;;) {
    take_held_steps(input, output, table, counts);
    bool end = at_end(input);
    verify_io(places::end_before_step);
    if (end) break;

    uint8_t first = 0;
    read_byte(input, first);
    verify_io(places::read_first);
    ++counts.byte_count;
    if (counts.byte_count >= counts.next_progress()) {
      ++counts.progress_count;
      write_progress_line(counts.byte_count);
    }
    if (first < 0x80) {
      write_byte(output, first);
      verify_io(places::write_single);
      continue;
    }

    uint8_t trail = missing_trail;
    end = at_end(input);
    verify_io(places::end_after_lead);
    if (!end) {
      read_byte(input, trail);
      verify_io(places::read_trail);
      ++counts.byte_count;
    }
    const table_entry* match = lookup_standard(table, first, trail);
    if (match == nullptr) {
      write_byte(output, first);
      write_byte(output, trail);
    } else {
      // A standard form shorter than two bytes gives just the bytes it has.
      for (uint8_t i = 0; i < match->standard.length; ++i) {
        write_byte(output, match->standard.bytes[i]);
      }
    }
    verify_io(places::write_pair);
  }
  return counts;
}

}  // namespace normalize
