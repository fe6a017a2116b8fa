#include "core/triage/scan.h"

#include <bit>
#include <cstring>

#include "core/byte_runs.h"
#include "core/triage/byte_classes.h"

namespace triage {

namespace {

#include "core/triage/assigned_tables.inc"

constexpr uint16_t encoding_bits = (1u << pair_encodings) - 1;
constexpr uint16_t opening_bit = 1u << 10;
constexpr int common_shift = 11;
constexpr uint8_t utf8_bom_bytes[3] = {0xEF, 0xBB, 0xBF};

// The number of bits set, without the call that std::popcount makes where
// the instruction set does not have one.
int count_bits(uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555;
  bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<int>((bits * 0x0101010101010101) >> 56);
}

uint64_t first_bits(size_t count) {
  return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

// Bits i of a block at offset `at` where (at + i) % 4 == lane.
uint64_t lane_of(int64_t at, int lane) {
  return std::rotl(uint64_t{0x1111111111111111}, static_cast<int>((lane - at) & 3));
}

// What is due beyond a block of `size` bytes: the bits of `due` (which holds
// positions below 64) from `size` up, and `over`, the positions from 64 up.
uint8_t due_after(uint64_t due, uint64_t over, size_t size, uint8_t keep) {
  uint64_t after = size >= 64 ? over : (due >> size) | (over << (64 - size));
  return static_cast<uint8_t>(after & keep);
}

void note_invalid(int64_t& count, int64_t& first, uint64_t errors, int64_t at) {
  if (errors == 0) return;
  if (count == 0) first = at + std::countr_zero(errors);
  count += count_bits(errors);
}

// For UTF-16 and UTF-32, only the first counts.
void note_first_invalid(int64_t& count, int64_t& first, uint64_t errors, int64_t at) {
  if (errors == 0 || count != 0) return;
  count = 1;
  first = at + std::countr_zero(errors);
}

void invalid_in(scan_state& state, int encoding, int64_t at) {
  scan_counts& counts = state.counts;
  if (counts.invalid[encoding]++ == 0) counts.first_invalid[encoding] = at;
  state.valid_so_far &= static_cast<uint16_t>(~(1u << encoding));
  state.slow_entries = static_cast<uint16_t>(state.valid_so_far | opening_bit);
}

// What the pairs that the plain path took count toward.
void add_class_counts(scan_state& state) {
  scan_counts& counts = state.counts;
  for (int c = 0; c < pair_class_count; ++c) {
    const int64_t taken = static_cast<int64_t>(state.class_counts[0][c] + state.class_counts[1][c]);
    if (taken == 0) continue;
    const uint16_t entry = class_entries[c];
    for (int k = 0; k < pair_encodings; ++k)
      counts.invalid[k] += taken * ((entry >> k) & 1);
    for (int k = 0; k < languages; ++k)
      counts.common[k] += taken * ((entry >> (common_shift + k)) & 1);
  }
}

bool four_byte_gb18030(const uint8_t* first, uint8_t third, uint8_t fourth) {
  if (third < 0x81 || third > 0xFE || fourth < 0x30 || fourth > 0x39) return false;
  const int64_t linear =
      (((first[0] - 0x81) * 10 + (first[1] - 0x30)) * 126 + (third - 0x81)) * 10 + (fourth - 0x30);
  constexpr int64_t basic_plane_codes = 39420;                  // 81 30 81 30 .. 84 31 A4 39
  constexpr int64_t supplementary_start = int64_t{15} * 12600;  // 90 30 81 30
  return linear < basic_plane_codes ||
         (linear >= supplementary_start && linear < supplementary_start + 0x100000);
}

bool four_byte_euc_tw(uint8_t plane_byte, uint8_t row, uint8_t cell) {
  if (row < 0xA1 || row > 0xFE || cell < 0xA1 || cell > 0xFE) return false;
  const int plane = plane_byte - 0xA0;
  for (size_t k = 0; k < sizeof euc_tw_planes; ++k) {
    if (euc_tw_planes[k] != plane) continue;
    const int index = (row - 0xA1) * 94 + (cell - 0xA1);
    return (euc_tw_plane_bits[k][index / 64] >> (index % 64)) & 1;
  }
  return false;
}

// A pair that the plain path cannot take: one that is not assigned in an
// encoding in which everything before it was, that may open a four-byte
// code, or that follows such an opening.
[[gnu::noinline, gnu::cold]] void take_pair_slowly(scan_state& state, uint8_t lead, uint8_t trail,
                                                   int64_t at, uint16_t entry) {
  uint16_t completed = 0;
  if (state.holds_opening) {
    state.holds_opening = false;
    const bool next = at == state.opening_at + 2;
    if (state.opening_kinds & (1u << gb18030)) {
      if (next && four_byte_gb18030(state.opening, lead, trail))
        completed |= 1u << gb18030;
      else
        invalid_in(state, gb18030, state.opening_at);
    }
    if (state.opening_kinds & (1u << euc_tw)) {
      if (next && four_byte_euc_tw(state.opening[1], lead, trail))
        completed |= 1u << euc_tw;
      else
        invalid_in(state, euc_tw, state.opening_at);
    }
  }
  uint16_t opens = 0;
  if (entry & opening_bit) {
    if (!(completed & (1u << gb18030)) && trail >= 0x30 && trail <= 0x39) opens |= 1u << gb18030;
    if (!(completed & (1u << euc_tw)) && lead == 0x8E) opens |= 1u << euc_tw;
  }
  uint16_t invalid = static_cast<uint16_t>(entry & encoding_bits & ~completed & ~opens);
  while (invalid != 0) {
    invalid_in(state, std::countr_zero(invalid), at);
    invalid &= static_cast<uint16_t>(invalid - 1);
  }
  for (int k = 0; k < languages; ++k)
    state.counts.common[k] += (entry >> (common_shift + k)) & 1;
  if (opens != 0) {
    state.holds_opening = true;
    state.opening[0] = lead;
    state.opening[1] = trail;
    state.opening_kinds = opens;
    state.opening_at = at;
  }
}

void take_pair(scan_state& state, uint8_t lead, uint8_t trail, int64_t at) {
  const uint8_t kind = pair_classes[((lead - 0x80) << 8) | trail];
  const uint16_t entry = class_entries[kind];
  ++state.counts.pairs;
  state.counts.low_trails += static_cast<uint8_t>(trail - 0x40) < 0x3F;
  if ((entry & state.slow_entries) != 0 || state.holds_opening)
    take_pair_slowly(state, lead, trail, at, entry);
  else
    ++state.class_counts[0][kind];
}

// The pairs of a block of `size` bytes at offset `at`, whose bytes from
// 0x80 up are `high`; `low` are its bytes 0x40..0x7E, the low trail bytes.
void take_pairs(scan_state& state, const uint8_t* bytes, size_t size, int64_t at, uint64_t high,
                uint64_t low) {
  uint64_t trail_first = 0;
  if (state.holds_lead) {
    state.holds_lead = false;
    take_pair(state, state.lead, bytes[0], at - 1);
    trail_first = 1;
  }
  uint64_t leads = core::lead_bytes(high, trail_first);
  const uint64_t last = uint64_t{1} << (size - 1);
  if (leads & last) {
    // Its trail byte comes with the next block.
    state.holds_lead = true;
    state.lead = bytes[size - 1];
    leads &= ~last;
  }
  state.counts.pairs += count_bits(leads);
  state.counts.low_trails += count_bits((leads << 1) & low);
  uint16_t slow = state.slow_entries;
  bool waiting = state.holds_opening;  // a pair after an opening goes the slow way, whatever it is
  // Two rows of counts taken in turn, the loop unrolled by two for them.
  uint64_t* const first_row = state.class_counts[0];
  uint64_t* const second_row = state.class_counts[1];
  auto step = [&](uint64_t* row) {
    const size_t i = static_cast<size_t>(std::countr_zero(leads));
    leads &= leads - 1;
    uint16_t two;
    std::memcpy(&two, bytes + i, 2);
    // The lead byte (from 0x80 up, its top bit dropped), then the trail byte.
    const uint8_t kind = pair_classes[std::rotl(two, 8) & 0x7FFF];
    if ((class_entries[kind] & slow) != 0 || waiting) [[unlikely]] {
      take_pair_slowly(state, bytes[i], bytes[i + 1], at + static_cast<int64_t>(i),
                       class_entries[kind]);
      slow = state.slow_entries;
      waiting = state.holds_opening;
    } else {
      ++row[kind];
    }
  };
  while (leads != 0) {
    step(first_row);
    if (leads == 0) break;
    step(second_row);
  }
}

void check_utf8(scan_state& state, const uint8_t* bytes, const block_classes& c, size_t size,
                int64_t at) {
  note_invalid(state.counts.utf8_invalid, state.counts.utf8_first_invalid,
               c.utf8_errors & first_bits(size), at);
  // The last three bytes, for the next block.
  uint8_t* tail = state.tail;
  if (size >= 3) {
    std::memcpy(tail, bytes + size - 3, 3);
  } else {
    for (size_t i = 0; i < size; ++i) {
      tail[0] = tail[1];
      tail[1] = tail[2];
      tail[2] = bytes[i];
    }
  }
}

// Whether the last bytes want continuation bytes that never came.
bool utf8_cut_short(const uint8_t* tail) {
  return (tail[2] >= 0xC2 && tail[2] <= 0xF4) || (tail[1] >= 0xE0 && tail[1] <= 0xF4) ||
         (tail[0] >= 0xF0 && tail[0] <= 0xF4);
}

void check_wide(scan_state& state, const block_classes& c, size_t size, int64_t at) {
  const uint64_t within = first_bits(size);
  const unsigned last = static_cast<unsigned>(size - 1);
  scan_counts& counts = state.counts;
  // UTF-16: the byte of each unit that says whether it is a surrogate lies
  // at odd offsets (little-endian) or even ones (big-endian).
  for (int order = 0; order < 2; ++order) {
    const uint64_t lane =
        lane_of(at, order == little_endian ? 1 : 0) | lane_of(at, order == little_endian ? 3 : 2);
    const uint64_t opens = c.high_surrogate & lane, closes = c.low_surrogate & lane;
    const uint64_t due = (opens << 2) | state.utf16_due[order];
    note_first_invalid(counts.utf16_invalid[order], counts.utf16_first_invalid[order],
                       (closes ^ due) & within, at);
    state.utf16_due[order] = due_after(due, opens >> 62, size, 3);
  }
  // UTF-32: the highest byte of each unit is 0, the next at most 0x10, and
  // where it is 0, the one below it is no surrogate's.
  const uint64_t surrogate = c.high_surrogate | c.low_surrogate;
  const uint64_t lane0 = lane_of(at, 0), lane1 = lane_of(at, 1), lane2 = lane_of(at, 2),
                 lane3 = lane_of(at, 3);
  {
    const uint64_t low_surrogate_byte = ((surrogate & lane1) << 1) | state.utf32_carry[0];
    const uint64_t errors =
        (~c.zero & lane3) | (c.above_10 & lane2) | (low_surrogate_byte & c.zero & lane2);
    note_first_invalid(counts.utf32_invalid[0], counts.utf32_first_invalid[0], errors & within, at);
    state.utf32_carry[0] = static_cast<uint8_t>(((surrogate & lane1) >> last) & 1);
  }
  {
    const uint64_t zero_before = ((c.zero & lane1) << 1) | state.utf32_carry[1];
    const uint64_t errors =
        (~c.zero & lane0) | (c.above_10 & lane1) | (surrogate & lane2 & zero_before);
    note_first_invalid(counts.utf32_invalid[1], counts.utf32_first_invalid[1], errors & within, at);
    state.utf32_carry[1] = static_cast<uint8_t>(((c.zero & lane1) >> last) & 1);
  }
}

void count_lanes(scan_state& state, const uint8_t* bytes, const block_classes& c, size_t size,
                 int64_t at) {
  const uint64_t within = first_bits(size);
  uint64_t control = c.control & within;
  if (control == 0) return;
  // Text has tab, line feed, form feed, carriage return and escape.
  constexpr uint32_t text_controls = 1u << 0x09 | 1u << 0x0A | 1u << 0x0C | 1u << 0x0D | 1u << 0x1B;
  for (uint64_t rest = control; rest != 0; rest &= rest - 1) {
    const uint8_t byte = bytes[std::countr_zero(rest)];
    if (byte < 0x20 && ((text_controls >> byte) & 1)) control &= ~(rest & (~rest + 1));
  }
  if (control == 0) return;  // as in most blocks of text
  for (int lane = 0; lane < 4; ++lane) {
    const uint64_t bits = lane_of(at, lane) & within;
    state.counts.zero[lane] += count_bits(c.zero & bits);
    state.counts.control[lane] += count_bits(control & bits);
  }
}

void count_marks(scan_state& state, const uint8_t* bytes, size_t size, uint64_t marks) {
  auto follow = [&state](uint8_t mark, uint8_t next) {
    if (mark == '~') {
      state.counts.hz_opens += next == '{';
      state.counts.hz_closes += next == '}';
    } else {
      state.counts.iso2022_escapes += next == '$';
    }
  };
  if (state.mark != 0 && bytes[0] < 0x80) follow(state.mark, bytes[0]);
  state.mark = 0;
  while (marks != 0) {
    const size_t i = static_cast<size_t>(std::countr_zero(marks));
    marks &= marks - 1;
    if (i + 1 < size)
      follow(bytes[i], bytes[i + 1]);
    else
      state.mark = bytes[i];
  }
}

// One block of 1 to 64 bytes at offset `at`; `c` are its classes.
void take_block(scan_state& state, const uint8_t* bytes, size_t size, int64_t at,
                const block_classes& c) {
  scan_counts& counts = state.counts;
  const uint64_t within = first_bits(size);
  for (int64_t i = at; i < 4 && i < at + static_cast<int64_t>(size); ++i)
    counts.first[i] = bytes[i - at];
  const uint64_t high = c.high & within;
  // The codes of 7-bit encodings count only before the first byte above 0x7F.
  if (counts.high_bytes == 0) {
    const uint64_t before =
        high != 0 ? first_bits(static_cast<size_t>(std::countr_zero(high))) : within;
    count_marks(state, bytes, size, c.marks & before);
  }
  if (high != 0) {
    if (counts.high_bytes == 0) counts.first_high = at + std::countr_zero(high);
    counts.high_bytes += count_bits(high);
  }
  count_lanes(state, bytes, c, size, at);
  check_utf8(state, bytes, c, size, at);
  if (counts.utf16_invalid[0] == 0 || counts.utf16_invalid[1] == 0 ||
      counts.utf32_invalid[0] == 0 || counts.utf32_invalid[1] == 0)
    check_wide(state, c, size, at);
  // The pairs leave out a UTF-8 byte order mark.
  const uint64_t pair_bytes = at == 0 && counts.utf8_bom ? high & ~uint64_t{7} : high;
  if (pair_bytes != 0 || state.holds_lead) take_pairs(state, bytes, size, at, pair_bytes, c.low);
}

unsigned needs_of(const scan_state& state) {
  const scan_counts& counts = state.counts;
  const bool wide = counts.utf16_invalid[0] == 0 || counts.utf16_invalid[1] == 0 ||
                    counts.utf32_invalid[0] == 0 || counts.utf32_invalid[1] == 0;
  return (wide ? needs_wide : 0u) | (counts.high_bytes == 0 ? needs_marks : 0u);
}

void take_bytes(scan_state& state, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (bytes.size() - done >= core::block_bytes) {
    const uint8_t* block = bytes.data() + done;
    take_block(state, block, core::block_bytes, state.counts.bytes,
               classes(block, state.tail, needs_of(state)));
    state.counts.bytes += static_cast<int64_t>(core::block_bytes);
    done += core::block_bytes;
  }
  if (done < bytes.size()) {
    // The last bytes in a block of their own, padded with NULs that the
    // masks leave out.
    uint8_t block[core::block_bytes] = {};
    const size_t size = bytes.size() - done;
    std::memcpy(block, bytes.data() + done, size);
    take_block(state, block, size, state.counts.bytes, classes(block, state.tail, needs_of(state)));
    state.counts.bytes += static_cast<int64_t>(size);
  }
}

void begin(scan_state& state) {
  state.started = true;
  take_bytes(state, {state.prefix, state.prefix_size});
}

}  // namespace

void start_scan(scan_state& state) {
  std::memset(&state, 0, sizeof state);
  scan_counts& counts = state.counts;
  counts.first_high = counts.utf8_first_invalid = -1;
  for (int order = 0; order < 2; ++order)
    counts.utf16_first_invalid[order] = counts.utf32_first_invalid[order] = -1;
  for (int64_t& first : counts.first_invalid)
    first = -1;
  state.valid_so_far = encoding_bits;
  state.slow_entries = encoding_bits | opening_bit;
}

void scan_piece(scan_state& state, std::span<const uint8_t> piece) {
  if (!state.started) {
    while (!piece.empty() && state.prefix_size < 3 &&
           piece[0] == utf8_bom_bytes[state.prefix_size]) {
      state.prefix[state.prefix_size++] = piece[0];
      piece = piece.subspan(1);
    }
    if (state.prefix_size == 3) state.counts.utf8_bom = true;
    if (state.prefix_size < 3 && piece.empty()) return;  // still a byte order mark's start
    begin(state);
  }
  take_bytes(state, piece);
}

scan_counts counts_so_far(const scan_state& original) {
  scan_state state = original;
  if (!state.started) begin(state);
  add_class_counts(state);
  scan_counts& counts = state.counts;
  const int64_t end = counts.bytes;
  if (state.holds_opening) {
    for (int encoding : {gb18030, euc_tw})
      if (state.opening_kinds & (1u << encoding)) invalid_in(state, encoding, state.opening_at);
  }
  if (state.holds_lead) {
    // A lead byte without its trail byte ends the input.
    for (int encoding = 0; encoding < pair_encodings; ++encoding)
      invalid_in(state, encoding, end - 1);
  }
  if (utf8_cut_short(state.tail))
    note_invalid(counts.utf8_invalid, counts.utf8_first_invalid, 1, end);
  for (int order = 0; order < 2; ++order) {
    if (state.utf16_due[order] != 0 || end % 2 != 0)
      note_first_invalid(counts.utf16_invalid[order], counts.utf16_first_invalid[order], 1, end);
    if (end % 4 != 0)
      note_first_invalid(counts.utf32_invalid[order], counts.utf32_first_invalid[order], 1, end);
  }
  return counts;
}

}  // namespace triage
