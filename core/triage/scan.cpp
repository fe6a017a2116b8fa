#include "core/triage/scan.h"

#include <array>
#include <bit>
#include <cstring>

#include "core/byte_runs.h"
#include "core/triage/byte_classes.h"

namespace triage {

namespace {

#include "core/triage/assigned_tables.inc"

static_assert(pair_class_count <= class_slots);
static_assert(unit_group_count == script_groups);

// The bits of a class entry (assigned_tables.inc): the encodings that do not
// assign the pair, the opening of a longer code, the common characters of
// each family's text, the family that alone has the pair.
constexpr uint32_t encoding_bits = (1u << pair_encodings) - 1;
constexpr uint32_t opening_bit = 1u << pair_encodings;
constexpr int common_shift = pair_encodings + 1;
constexpr int exclusive_shift = common_shift + languages;
constexpr uint8_t utf8_bom_bytes[3] = {0xEF, 0xBB, 0xBF};
// Pairs in code order are looked for among the first pairs only: a table
// of a charset shows itself there.
constexpr int64_t sampled_pairs = 64;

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

void count_invalid(scan_counts& counts, int encoding, int64_t at) {
  if (counts.invalid[encoding]++ == 0) counts.first_invalid[encoding] = at;
}

void invalid_in(scan_state& state, int encoding, int64_t at) {
  count_invalid(state.counts, encoding, at);
  state.valid_so_far &= ~(1u << encoding);
  state.slow_entries = state.valid_so_far | opening_bit;
}

// What a pair of `entry` counts toward beyond the encodings: the common
// characters of each family and the family that alone has it.
inline void count_entry(scan_counts& counts, uint32_t entry, int64_t taken) {
  for (unsigned bits = (entry >> common_shift) & ((1u << languages) - 1); bits != 0;
       bits &= bits - 1)
    counts.common[std::countr_zero(bits)] += taken;
  if (const uint32_t only = entry >> exclusive_shift; only != 0)
    counts.exclusive[only - 1] += taken;
}

// What the pairs that the plain path took count toward.
void add_class_counts(const scan_state& state, scan_counts& counts) {
  for (int c = 0; c < pair_class_count; ++c) {
    uint64_t sum = 0;
    for (const auto& row : state.class_counts)
      sum += row[c];
    if (sum == 0) continue;
    const auto taken = static_cast<int64_t>(sum);
    const uint32_t entry = class_entries[c];
    for (unsigned bits = entry & encoding_bits; bits != 0; bits &= bits - 1)
      counts.invalid[std::countr_zero(bits)] += taken;
    count_entry(counts, entry, taken);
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

bool composes(uint8_t trail, int place) {
  const int bit = trail - 0xA1;
  return bit >= 0 && bit < 94 && ((korean_jamo_bits[place][bit / 64] >> (bit % 64)) & 1);
}

// A pair that the plain path cannot take: one that is not assigned in an
// encoding in which everything before it was (A4 D4, which may open a
// composed syllable of euc-kr, among them), that may open a four-byte code,
// or that follows such an opening.
[[gnu::noinline, gnu::cold]] void take_pair_slowly(scan_state& state, uint8_t lead, uint8_t trail,
                                                   int64_t at, uint32_t entry) {
  scan_counts& counts = state.counts;
  uint32_t completed = 0;
  if (state.holds_opening) {
    state.holds_opening = false;
    const bool next = at == state.opening_at + 2;
    if (state.opening_kinds & (1u << gb18030)) {
      if (next && four_byte_gb18030(state.opening, lead, trail)) {
        completed |= 1u << gb18030;
        counts.common[gb_text] += 2;
        ++counts.exclusive[gb_text];
      } else {
        invalid_in(state, gb18030, state.opening_at);
      }
    }
    if (state.opening_kinds & (1u << euc_tw)) {
      if (next && four_byte_euc_tw(state.opening[1], lead, trail)) {
        completed |= 1u << euc_tw;
        ++counts.exclusive[cns_text];
      } else {
        invalid_in(state, euc_tw, state.opening_at);
      }
    }
  }
  // The jamo of a composed syllable: A4 and an initial, a medial, a final
  // (or the filler D4 again), each right after the one before.
  if (state.jamo_due != 0) {
    const int place = 3 - state.jamo_due;
    if (at == state.jamo_next && lead == 0xA4 && composes(trail, place)) {
      completed |= 1u << euc_kr;
      state.jamo_next += 2;
      if (--state.jamo_due == 0) {
        counts.common[korean_text] += 4;
        ++counts.exclusive[korean_text];
      }
    } else {
      state.jamo_due = 0;
      invalid_in(state, euc_kr, state.composed_at);
    }
  }
  uint32_t opens = 0;
  if (entry & opening_bit) {
    if (!(completed & (1u << gb18030)) && trail >= 0x30 && trail <= 0x39) opens |= 1u << gb18030;
    if (!(completed & (1u << euc_tw)) && lead == 0x8E) opens |= 1u << euc_tw;
  }
  // A4 D4 opens a composed syllable while euc-kr decodes (it is not euc-kr's
  // alone, and so comes this way only then).
  if (lead == 0xA4 && trail == 0xD4 && !(completed & (1u << euc_kr)) &&
      (state.valid_so_far & (1u << euc_kr))) {
    opens |= 1u << euc_kr;
    state.jamo_due = 3;
    state.jamo_next = at + 2;
    state.composed_at = at;
  }
  uint32_t invalid = entry & encoding_bits & ~completed & ~opens;
  while (invalid != 0) {
    invalid_in(state, std::countr_zero(invalid), at);
    invalid &= invalid - 1;
  }
  count_entry(counts, entry, 1);
  const auto four_byte = static_cast<uint16_t>(opens & ((1u << gb18030) | (1u << euc_tw)));
  if (four_byte != 0) {
    state.holds_opening = true;
    state.opening[0] = lead;
    state.opening[1] = trail;
    state.opening_kinds = four_byte;
    state.opening_at = at;
  }
}

// The class of the pair whose lead byte is at `bytes`: the lead byte's top
// bit dropped, then the trail byte.
inline uint16_t pair_at(const uint8_t* bytes) {
  return std::rotl(static_cast<uint16_t>(core::pair_index_at(bytes)), 8);
}

inline uint8_t pair_class_at(const uint8_t* bytes) {
  return pair_classes[pair_at(bytes) & 0x7FFF];
}

// The class entries with bit 31 set in every one, so that a mask of all
// bits sends every pair the slow way.
constexpr uint32_t any_pair = 1u << 31;
static_assert(exclusive_shift + 3 < 31);
constexpr std::array<uint32_t, 256> entries_with_any_pair() {
  std::array<uint32_t, 256> entries{};
  for (size_t kind = 0; kind < entries.size(); ++kind)
    entries[kind] = class_entries[kind] | any_pair;
  return entries;
}
constexpr std::array<uint32_t, 256> pair_entries = entries_with_any_pair();

// A pair of the sample: whether it follows the pair before it in code
// order; or, in a table of four-byte codes, whose first pairs repeat and
// whose second pairs follow each other, whether it is such a second pair,
// or a first pair again after one. `last` holds the three pairs before it,
// the nearest first.
bool in_order(uint16_t pair, const uint16_t* last) {
  auto next = [](uint16_t a, uint16_t b) { return a == static_cast<uint16_t>(b + 1); };
  return next(pair, last[0]) || next(pair, last[1]) || (pair == last[1] && next(last[0], last[2]));
}

void take_in_order(scan_state& state, uint16_t pair) {
  uint16_t* last = state.last_pairs;
  state.counts.successive_pairs += in_order(pair, last);
  last[2] = last[1];
  last[1] = last[0];
  last[0] = pair;
}

// The sample's pairs whose lead bytes are `leads` in a block.
void take_sample(scan_state& state, const uint8_t* bytes, uint64_t leads) {
  for (; leads != 0; leads &= leads - 1)
    take_in_order(state, pair_at(bytes + std::countr_zero(leads)));
}

// The entries of the pairs that go the slow way: those of the encodings still
// valid and the openings; after an opening, every pair.
uint32_t slow_mask(const scan_state& state) {
  return state.holds_opening || state.jamo_due != 0 ? ~uint32_t{0} : state.slow_entries;
}

void take_pair(scan_state& state, uint8_t lead, uint8_t trail, int64_t at) {
  const uint8_t kind = pair_classes[((lead - 0x80) << 8) | trail];
  if (state.counts.pairs++ < sampled_pairs)
    take_in_order(state, static_cast<uint16_t>(lead << 8 | trail));
  state.counts.low_trails += static_cast<uint8_t>(trail - 0x40) < 0x3F;
  if ((pair_entries[kind] & slow_mask(state)) != 0)
    take_pair_slowly(state, lead, trail, at, class_entries[kind]);
  else
    ++state.class_counts[0][kind];
}

// The pairs whose lead bytes are `leads` in a block at offset `at`, each
// with its trail byte after it in `bytes`. Four rows of counts taken in
// turn, so that pairs of one class in a row do not wait on each other.
void take_pairs(scan_state& state, const uint8_t* bytes, int64_t at, uint64_t leads) {
  uint32_t slow = slow_mask(state);
  auto step = [&](uint64_t* row) {
    const size_t i = static_cast<size_t>(std::countr_zero(leads));
    leads &= leads - 1;
    const uint8_t kind = pair_class_at(bytes + i);
    if ((pair_entries[kind] & slow) != 0) [[unlikely]] {
      take_pair_slowly(state, bytes[i], bytes[i + 1], at + static_cast<int64_t>(i),
                       class_entries[kind]);
      slow = slow_mask(state);
    } else {
      ++row[kind];
    }
  };
  uint64_t(&rows)[4][class_slots] = state.class_counts;
  // Each step clears the lowest bit of `leads`, so each test sees a new
  // value (cppcheck does not follow the lambda's capture).
  while (leads != 0) {
    step(rows[0]);
    if (leads == 0) break;
    step(rows[1]);
    // cppcheck-suppress identicalConditionAfterEarlyExit
    if (leads == 0) break;
    step(rows[2]);
    // cppcheck-suppress identicalConditionAfterEarlyExit
    if (leads == 0) break;
    step(rows[3]);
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

void count_lanes(scan_state& state, const block_classes& c, size_t size, int64_t at) {
  const uint64_t within = first_bits(size);
  const uint64_t control = c.control & within;
  if (control == 0) return;  // as in most blocks of text
  for (int lane = 0; lane < 4; ++lane) {
    const uint64_t bits = lane_of(at, lane) & within;
    state.counts.zero[lane] += count_bits(c.zero & bits);
    state.counts.control[lane] += count_bits(control & bits);
  }
  // NULs one, two and three bytes before each, the block's own or the
  // last three before it; none before the input's fourth byte.
  const uint64_t zero = c.zero & within;
  const uint8_t* tail = state.tail;
  const uint64_t t2 = tail[2] == 0, t1 = tail[1] == 0, t0 = tail[0] == 0;
  uint64_t runs = zero & ((zero << 1) | t2) & ((zero << 2) | t2 << 1 | t1) &
                  ((zero << 3) | t2 << 2 | t1 << 1 | t0);
  if (at < 3) runs &= ~first_bits(static_cast<size_t>(3 - at));
  state.counts.nul_runs += count_bits(runs);
}

bool text_unit(uint32_t code) {
  return (text_unit_bits[code / 64] >> (code % 64)) & 1;
}

bool is_surrogate(uint32_t code) {
  return (code & 0xF800) == 0xD800;
}

// C0 and C1 controls; text's own (tab, line feed...) are characters of text.
bool is_control(uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

// The units of UTF-16 that end in a block of `size` bytes at offset `at`
// and hold a NUL or control byte, in each byte order that still decodes;
// and every unit of UTF-32 that ends there, likewise. A unit may begin in
// the block before: its bytes are the last of `tail`.
// Out of the hot loop: most text rules UTF-16 out within its first blocks.
[[gnu::noinline]] void count_units(scan_state& state, const uint8_t* bytes, const block_classes& c,
                                   size_t size, int64_t at) {
  scan_counts& counts = state.counts;
  const uint8_t* tail = state.tail;
  const uint64_t within = first_bits(size);
  auto byte_at = [&](int64_t i) { return i >= 0 ? bytes[i] : tail[3 + i]; };
  const bool utf16[2] = {counts.utf16_invalid[0] == 0, counts.utf16_invalid[1] == 0};
  const uint64_t control = c.control & within;
  const uint64_t before = at % 2 == 1 && odd_control(tail[2]) ? 1 : 0;
  if ((utf16[0] || utf16[1]) && (control | before) != 0) {
    uint64_t units =
        (lane_of(at, 1) | lane_of(at, 3)) & within & (control | (control << 1) | before);
    while (units != 0) {
      const int i = std::countr_zero(units);
      units &= units - 1;
      const uint32_t first = byte_at(i - 1), second = bytes[i];
      for (int order = 0; order < 2; ++order) {
        if (!utf16[order]) continue;
        const uint32_t code = order == little_endian ? first | second << 8 : first << 8 | second;
        ++counts.utf16_units[order];
        if (text_unit(code))
          ++counts.utf16_groups[order][unit_groups[code >> 8]];
        else if (is_surrogate(code))
          ++counts.utf16_groups[order][script_groups - 1];
        else if (is_control(code))
          ++counts.utf16_control_units[order];
        else
          ++counts.utf16_odd_units[order];
      }
    }
  }
  for (int order = 0; order < 2; ++order) {
    if (counts.utf32_invalid[order] != 0) continue;
    for (uint64_t ends = lane_of(at, 3) & within; ends != 0; ends &= ends - 1) {
      const int i = std::countr_zero(ends);
      uint32_t code = 0;
      for (int k = 0; k < 4; ++k) {
        const uint32_t byte = byte_at(i - 3 + k);
        code |= order == little_endian ? byte << (8 * k) : byte << (8 * (3 - k));
      }
      // Beyond the basic plane: the planes of ideographs and symbols, 1 to 3.
      const bool text = code < 0x10000 ? text_unit(code) : code < 0x40000;
      if (!text) ++(is_control(code) ? counts.utf32_control_units : counts.utf32_odd_units)[order];
    }
  }
}

// UTF-7: the value of a byte of modified base64, -1 for none.
int base64_value(uint8_t byte) {
  if (byte >= 'A' && byte <= 'Z') return byte - 'A';
  if (byte >= 'a' && byte <= 'z') return byte - 'a' + 26;
  if (byte >= '0' && byte <= '9') return byte - '0' + 52;
  if (byte == '+') return 62;
  if (byte == '/') return 63;
  return -1;
}

// A unit of a shift, as Python takes it: a high surrogate waits for a low
// one; one that does not come, or a low one alone, is no text.
void take_utf7_unit(scan_state& state, uint16_t unit) {
  scan_counts& counts = state.counts;
  auto& shift = state.utf7;
  ++shift.units;
  if (shift.surrogate != 0) {
    shift.surrogate = 0;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      ++counts.utf7_non_ascii;
      return;
    }
    ++counts.utf7_odd_units;
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    shift.surrogate = unit;
    return;
  }
  counts.utf7_non_ascii += unit >= 0x80;
  counts.utf7_odd_units += !text_unit(unit);
}

// The end of a shift: bits left over that make a unit's worth, or are not
// zero, fail it.
void end_utf7_shift(utf7_shift& shift, scan_counts& counts) {
  shift.in_shift = false;
  if (shift.bits >= 6 || shift.buffer != 0) ++counts.utf7_invalid;
  if (shift.surrogate != 0) ++counts.utf7_odd_units;
  if (shift.units != 0) ++counts.utf7_shifts;
}

// The shift under way over bytes [i, end): where it ended (after a "-"
// that ends it), or `end`.
size_t take_utf7_shift(scan_state& state, const uint8_t* bytes, size_t i, size_t end) {
  auto& shift = state.utf7;
  for (; i < end; ++i) {
    const uint8_t byte = bytes[i];
    const int value = base64_value(byte);
    if (shift.fresh) {
      shift.fresh = false;
      if (byte == '-') {  // "+-" is "+"
        shift.in_shift = false;
        return i + 1;
      }
      if (value < 0) {
        shift.in_shift = false;
        ++state.counts.utf7_invalid;
        return i;
      }
    }
    if (value < 0) {
      end_utf7_shift(shift, state.counts);
      return byte == '-' ? i + 1 : i;
    }
    shift.buffer = shift.buffer << 6 | static_cast<uint32_t>(value);
    shift.bits = static_cast<uint8_t>(shift.bits + 6);
    if (shift.bits >= 16) {
      shift.bits = static_cast<uint8_t>(shift.bits - 16);
      const auto unit = static_cast<uint16_t>(shift.buffer >> shift.bits);
      shift.buffer &= (1u << shift.bits) - 1;
      take_utf7_unit(state, unit);
    }
  }
  return end;
}

void begin_utf7_shift(scan_state& state) {
  state.utf7 = {};
  state.utf7.in_shift = state.utf7.fresh = true;
}

// The codes of 7-bit encodings in the first `size` bytes of a block, none
// above 0x7F; `marks` are its bytes "~", escape and "+". Out of the hot
// loop, which most text leaves at its first byte above 0x7F.
[[gnu::noinline]] void count_marks(scan_state& state, const uint8_t* bytes, size_t size,
                                   uint64_t marks) {
  auto follow = [&state](uint8_t mark, uint8_t next) {
    if (mark == '~') {
      state.counts.hz_opens += next == '{';
      state.counts.hz_closes += next == '}';
    } else {
      state.counts.iso2022_escapes += next == '$';
    }
  };
  if (state.mark != 0 && size > 0) follow(state.mark, bytes[0]);
  state.mark = 0;
  size_t done = state.utf7.in_shift ? take_utf7_shift(state, bytes, 0, size) : 0;
  marks &= ~first_bits(done);
  while (marks != 0) {
    const size_t i = static_cast<size_t>(std::countr_zero(marks));
    marks &= marks - 1;
    if (bytes[i] == '+') {
      begin_utf7_shift(state);
      done = take_utf7_shift(state, bytes, i + 1, size);
      marks &= ~first_bits(done);
    } else if (i + 1 < size) {
      follow(bytes[i], bytes[i + 1]);
    } else {
      state.mark = bytes[i];
    }
  }
}

// One block of 1 to 64 bytes at offset `at` but its pairs; `c` are its
// classes.
void take_block(scan_state& state, const uint8_t* bytes, size_t size, int64_t at,
                const block_classes& c) {
  scan_counts& counts = state.counts;
  const uint64_t within = first_bits(size);
  for (int64_t i = at; i < 4 && i < at + static_cast<int64_t>(size); ++i)
    counts.first[i] = bytes[i - at];
  const uint64_t high = c.high & within;
  // The codes of 7-bit encodings count only before the first byte above 0x7F.
  if (counts.high_bytes == 0) {
    const size_t before = high != 0 ? static_cast<size_t>(std::countr_zero(high)) : size;
    count_marks(state, bytes, before, c.marks & first_bits(before));
    if (high != 0) {
      state.mark = 0;
      state.utf7.in_shift = false;
    }
  }
  if (high != 0) {
    if (counts.high_bytes == 0) counts.first_high = at + std::countr_zero(high);
    counts.high_bytes += count_bits(high);
  }
  count_lanes(state, c, size, at);
  if (counts.utf16_invalid[0] == 0 || counts.utf16_invalid[1] == 0 ||
      counts.utf32_invalid[0] == 0 || counts.utf32_invalid[1] == 0) {
    check_wide(state, c, size, at);
    // Units of UTF-16 are counted where a control byte is, or one waits
    // from the block before; UTF-32's while it decodes.
    const bool utf32 = counts.utf32_invalid[0] == 0 || counts.utf32_invalid[1] == 0;
    if (utf32 || (c.control & within) != 0 || (at % 2 == 1 && odd_control(state.tail[2])))
      count_units(state, bytes, c, size, at);
  }
  check_utf8(state, bytes, c, size, at);
}

unsigned needs_of(const scan_state& state) {
  const scan_counts& counts = state.counts;
  const bool wide = counts.utf16_invalid[0] == 0 || counts.utf16_invalid[1] == 0 ||
                    counts.utf32_invalid[0] == 0 || counts.utf32_invalid[1] == 0;
  const bool utf32 = counts.utf32_invalid[0] == 0 || counts.utf32_invalid[1] == 0;
  return (wide ? needs_wide : 0u) | (utf32 ? needs_utf32 : 0u) |
         (counts.high_bytes == 0 ? needs_marks : 0u);
}

// Whether the plain blocks (byte_classes.h) after a block without a byte
// from 0x80 up may be passed over: no mark waits for its next byte, no
// shift of UTF-7 is under way, no unit of UTF-16 that holds a control byte
// waits for its second byte, and UTF-32, which a plain block breaks, is
// ruled out in both byte orders. After such a block no pair, UTF-8
// sequence or UTF-16 surrogate waits.
bool may_pass_over(const scan_state& state) {
  const scan_counts& counts = state.counts;
  const bool unit_waits = counts.bytes % 2 == 1 && odd_control(state.tail[2]) &&
                          (counts.utf16_invalid[0] == 0 || counts.utf16_invalid[1] == 0);
  return state.mark == 0 && !state.utf7.in_shift && !unit_waits && counts.utf32_invalid[0] != 0 &&
         counts.utf32_invalid[1] != 0;
}

// The pairs of a block of `size` bytes at offset `at`, counted with their
// low trail bytes and taken. The walk says whether the block's first byte is
// the trail byte of a pair whose lead came before; where that pair was taken
// already (`taken_first`, a lead held from the piece before), it is left
// out. A lead byte left at the end of the piece (`last`) is held for the
// next.
void take_block_pairs(scan_state& state, const uint8_t* bytes, const block_classes& c, size_t size,
                      int64_t at, bool last, core::lead_walk& walk, bool taken_first) {
  scan_counts& counts = state.counts;
  const uint64_t trail_first = walk.trail_first;
  // The pairs leave out a UTF-8 byte order mark.
  uint64_t high = c.high & first_bits(size);
  if (at == 0 && counts.utf8_bom) high &= ~uint64_t{7};
  if ((high | trail_first) == 0) return;
  uint64_t leads = core::lead_bytes(high, trail_first);
  walk.trail_first = (leads >> (size - 1)) & 1;
  if (last && walk.trail_first != 0) {
    state.holds_lead = true;
    state.lead = bytes[size - 1];
    leads &= ~(uint64_t{1} << (size - 1));
  }
  const int64_t before = counts.pairs;
  counts.pairs += count_bits(leads);
  // A block without a byte from 0x80 up has no mask of low bytes.
  const bool low_first = trail_first != 0 && !taken_first && bytes[0] >= 0x40 && bytes[0] <= 0x7E;
  counts.low_trails += count_bits((leads << 1) & c.low) + (low_first ? 1 : 0);
  if (before < sampled_pairs) [[unlikely]] {
    // The leads that are still of the sample: the lowest ones.
    uint64_t sample = leads;
    if (counts.pairs > sampled_pairs) {
      uint64_t rest = leads;
      for (int64_t more = sampled_pairs - before; more > 0; --more)
        rest &= rest - 1;
      sample &= ~rest;
    }
    take_sample(state, bytes, sample);
  }
  take_pairs(state, bytes, at, leads);
}

// The scan of `bytes` with the classes of one byte path. After a block
// without a byte from 0x80 up, the plain blocks that follow (as in runs of
// ASCII text) are counted whole: each would leave the counts and the state
// as they are, but for the last three bytes and what UTF-16 and UTF-32 carry
// to the next block (nothing, after a plain one).
template <class path>
inline void take_bytes_with(scan_state& state, std::span<const uint8_t> bytes) {
  const size_t size = bytes.size();
  if (size == 0) return;
  core::lead_walk walk;
  const bool taken_first = state.holds_lead;
  if (taken_first) {
    // Its trail byte is the first of this piece.
    state.holds_lead = false;
    take_pair(state, state.lead, bytes[0], state.counts.bytes - 1);
    walk.trail_first = 1;
  }
  size_t done = 0;
  while (size - done >= core::block_bytes) {
    const uint8_t* block = bytes.data() + done;
    const int64_t at = state.counts.bytes;
    const block_classes c = path::classes(block, state.tail, needs_of(state));
    take_block(state, block, core::block_bytes, at, c);
    take_block_pairs(state, block, c, core::block_bytes, at, size - done == core::block_bytes, walk,
                     done == 0 && taken_first);
    state.counts.bytes += static_cast<int64_t>(core::block_bytes);
    done += core::block_bytes;
    if (c.high != 0 || !may_pass_over(state)) continue;
    const bool marks = state.counts.high_bytes == 0;
    size_t plain_end = done;
    while (size - plain_end >= core::block_bytes && path::plain(bytes.data() + plain_end, marks))
      plain_end += core::block_bytes;
    if (plain_end == done) continue;
    std::memcpy(state.tail, bytes.data() + plain_end - 3, 3);
    state.utf16_due[0] = state.utf16_due[1] = 0;
    state.utf32_carry[0] = state.utf32_carry[1] = 0;
    state.counts.bytes += static_cast<int64_t>(plain_end - done);
    done = plain_end;
  }
  if (done < size) {
    // The last bytes in a block of their own, padded with NULs that the
    // masks leave out.
    uint8_t block[core::block_bytes] = {};
    const size_t rest = size - done;
    std::memcpy(block, bytes.data() + done, rest);
    const int64_t at = state.counts.bytes;
    const block_classes c = path::classes(block, state.tail, needs_of(state));
    take_block(state, block, rest, at, c);
    take_block_pairs(state, block, c, rest, at, true, walk, done == 0 && taken_first);
    state.counts.bytes += static_cast<int64_t>(rest);
  }
}

void take_bytes_portable(scan_state& state, std::span<const uint8_t> bytes) {
  take_bytes_with<portable_classes>(state, bytes);
}

#if DBT_BYTE_RUNS_SSE2
void take_bytes_sse2(scan_state& state, std::span<const uint8_t> bytes) {
  take_bytes_with<sse2_classes>(state, bytes);
}
#endif

#if DBT_BYTE_RUNS_AVX2
// Everything it calls is compiled into it, for AVX2.
DBT_AVX2_CODE __attribute__((flatten)) void take_bytes_avx2(scan_state& state,
                                                            std::span<const uint8_t> bytes) {
  take_bytes_with<avx2_classes>(state, bytes);
}
#endif

void take_bytes(scan_state& state, std::span<const uint8_t> bytes) {
  switch (core::byte_path_in_use()) {
    case core::byte_path::portable:
      break;
    case core::byte_path::sse2:
#if DBT_BYTE_RUNS_SSE2
      return take_bytes_sse2(state, bytes);
#endif
      break;
    case core::byte_path::avx2:
    case core::byte_path::avx512:  // no wider classes than AVX2's
#if DBT_BYTE_RUNS_AVX2
      return take_bytes_avx2(state, bytes);
#endif
      break;
  }
  take_bytes_portable(state, bytes);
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

namespace {

// The counts of the input fed to `state` (begun), taken as the whole input.
scan_counts counts_at_end(const scan_state& state) {
  scan_counts counts = state.counts;
  add_class_counts(state, counts);
  const int64_t end = counts.bytes;
  if (state.holds_opening) {
    for (int encoding : {gb18030, euc_tw})
      if (state.opening_kinds & (1u << encoding)) count_invalid(counts, encoding, state.opening_at);
  }
  if (state.jamo_due != 0) count_invalid(counts, euc_kr, state.composed_at);
  if (state.holds_lead) {
    // A lead byte without its trail byte ends the input.
    for (int encoding = 0; encoding < pair_encodings; ++encoding)
      count_invalid(counts, encoding, end - 1);
  }
  // A shift of UTF-7 at the end: Python takes one whose bits are used up.
  if (state.utf7.in_shift && !state.utf7.fresh) {
    utf7_shift shift = state.utf7;
    end_utf7_shift(shift, counts);
  }
  if (utf8_wants_more(state.tail))
    note_invalid(counts.utf8_invalid, counts.utf8_first_invalid, 1, end);
  for (int order = 0; order < 2; ++order) {
    if (state.utf16_due[order] != 0 || end % 2 != 0)
      note_first_invalid(counts.utf16_invalid[order], counts.utf16_first_invalid[order], 1, end);
    if (end % 4 != 0)
      note_first_invalid(counts.utf32_invalid[order], counts.utf32_first_invalid[order], 1, end);
    // The units of a byte order that does not decode say nothing.
    if (counts.utf16_invalid[order] != 0) {
      counts.utf16_units[order] = counts.utf16_control_units[order] = 0;
      counts.utf16_odd_units[order] = 0;
      for (int64_t& group : counts.utf16_groups[order])
        group = 0;
    }
    if (counts.utf32_invalid[order] != 0)
      counts.utf32_control_units[order] = counts.utf32_odd_units[order] = 0;
  }
  return counts;
}

}  // namespace

scan_counts counts_so_far(const scan_state& state) {
  if (state.started) return counts_at_end(state);
  // The start of a byte order mark, held: taken now, in a copy.
  scan_state begun = state;
  begin(begun);
  return counts_at_end(begun);
}

}  // namespace triage
