#include "core/decode/decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace decode {
namespace {

constexpr size_t block = core::block_bytes;
// A block reads its 64 bytes, the trail byte of a pair that opens at its
// last, and the single bytes before a lead byte or its end in pieces of 16
// (the last of which may start at byte 63): 80 bytes from its start.
constexpr size_t block_reach = block + 16;
// It writes at most two bytes for each of its 65, and the 16 of a piece of
// single bytes, some of them beyond what it takes.
constexpr size_t block_out_reach = 2 * (block + 1) + 16;

// Copies the `count` single bytes at `from` to `to` in pieces of 16: up to
// 15 bytes beyond are written too, and read.
inline void copy_singles(uint8_t* to, const uint8_t* from, size_t count) {
  for (size_t at = 0; at < count; at += 16)
    std::memcpy(to + at, from + at, 16);
}

// A block is decoded run by run: the single bytes up to the next lead byte,
// copied; then the pairs that follow one another from there, each looked up
// in the table and its UTF-8 stored as a word, of which its length counts.
// The pairs are those of core::lead_bytes: a trail byte may lie below 0x80.
// A block that ends with a lead byte takes the trail byte after it, the
// first of the next block, which then starts one byte later. Each block
// starts where a sequence does.
template <class runs>
[[gnu::always_inline]] inline bulk_result bulk_steps_with(const mapping_tables& tables,
                                                          const uint8_t* bytes, size_t size,
                                                          uint8_t* out, size_t room) {
  const uint32_t* pairs = tables.pairs;
  size_t taken = 0;
  uint8_t* at = out;
  uint8_t* const end = out + room;
  while (size - taken >= block_reach && static_cast<size_t>(end - at) >= block_out_reach) {
    const uint8_t* in = bytes + taken;
    const uint64_t high = runs::high(in);
    if (high == 0) {
      std::memcpy(at, in, block);
      at += block;
      taken += block;
      continue;
    }
    const uint64_t leads = core::lead_bytes(high, 0);
    // The bytes of the block's pairs (but the trail byte of one at its end).
    const uint64_t paired = leads | leads << 1;
    size_t done = 0;  // in the block
    while (done < block) {
      const uint64_t ahead = paired >> done;
      const size_t singles =
          ahead == 0 ? block - done : static_cast<size_t>(std::countr_zero(ahead));
      if (singles > 0) {
        copy_singles(at, in + done, singles);
        at += singles;
        done += singles;
        if (done == block) break;
      }
      const auto run = static_cast<size_t>(std::countr_one(paired >> done));
      const uint8_t* pair = in + done;
      const uint8_t* const run_end = pair + run;
      do {
        const uint32_t utf8 = pairs[core::pair_index_at(pair)];
        if (utf8 == 0) [[unlikely]]
          return {taken + static_cast<size_t>(pair - in), static_cast<size_t>(at - out)};
        std::memcpy(at, &utf8, 4);
        at += utf8_length(utf8);
        pair += 2;
      } while (pair < run_end);
      done = static_cast<size_t>(pair - in);
    }
    taken += done;
  }
  return {taken, static_cast<size_t>(at - out)};
}

bulk_result bulk_steps_portable(const mapping_tables& tables, const uint8_t* bytes, size_t size,
                                uint8_t* out, size_t room) {
  return bulk_steps_with<core::portable_runs>(tables, bytes, size, out, room);
}

#if DBT_BYTE_RUNS_SSE2
bulk_result bulk_steps_sse2(const mapping_tables& tables, const uint8_t* bytes, size_t size,
                            uint8_t* out, size_t room) {
  return bulk_steps_with<core::sse2_runs>(tables, bytes, size, out, room);
}
#endif

#if DBT_BYTE_RUNS_AVX2
// Everything it calls is compiled into it, for AVX2.
DBT_AVX2_CODE __attribute__((flatten)) bulk_result bulk_steps_avx2(const mapping_tables& tables,
                                                                   const uint8_t* bytes,
                                                                   size_t size, uint8_t* out,
                                                                   size_t room) {
  return bulk_steps_with<core::avx2_runs>(tables, bytes, size, out, room);
}
#endif

#if DBT_BYTE_RUNS_AVX512
DBT_AVX512_CODE __attribute__((flatten)) bulk_result bulk_steps_avx512(const mapping_tables& tables,
                                                                       const uint8_t* bytes,
                                                                       size_t size, uint8_t* out,
                                                                       size_t room) {
  return bulk_steps_with<core::avx512_runs>(tables, bytes, size, out, room);
}
#endif

// What one sequence is.
enum class kind : uint8_t {
  text,
  text_not_back,  // its text does not encode back to it
  bad,            // one bad byte
  cut_off,        // it needs more bytes than are given
};

struct sequence {
  kind is;
  uint8_t size;
  uint32_t utf8;
};

// The sequence at `bytes`, of which `size` (at least one) are given.
sequence sequence_at(const mapping_tables& tables, const uint8_t* bytes, size_t size) {
  if (bytes[0] < 0x80) return {kind::text, 1, bytes[0]};
  if (size < 2) return {kind::cut_off, 0, 0};
  if (tables.four_byte && bytes[1] >= 0x30 && bytes[1] <= 0x39) {
    // A four-byte sequence, however its first and other bytes lie.
    if (size < 4) return {kind::cut_off, 0, 0};
    if (bytes[0] < 0x81 || bytes[0] > 0xFE || bytes[2] < 0x81 || bytes[2] > 0xFE ||
        bytes[3] < 0x30 || bytes[3] > 0x39)
      return {kind::bad, 1, 0};
    const uint32_t code = four_byte_code(bytes);
    if (code == 0) return {kind::bad, 1, 0};
    return {kind::text, 4, utf8_of(code)};
  }
  const size_t index = core::pair_index_at(bytes);
  if (const uint32_t utf8 = tables.pairs[index]; utf8 != 0) return {kind::text, 2, utf8};
  for (size_t n = 0; n < tables.not_back_count; ++n)
    if (tables.not_back[n].index == index) return {kind::text_not_back, 2, tables.not_back[n].utf8};
  return {kind::bad, 1, 0};
}

// Writes exactly the bytes of `utf8` (the byte 0 for U+0000).
void write_utf8(uint8_t*& out, uint32_t utf8) {
  const size_t length = utf8 == 0 ? 1 : utf8_length(utf8);
  for (size_t n = 0; n < length; ++n)
    out[n] = static_cast<uint8_t>(utf8 >> 8 * n);
  out += length;
}

void note_irreversible(decode_counts& counts, int64_t at) {
  ++counts.irreversible;
  if (counts.first_irreversible < 0) counts.first_irreversible = at;
}

// A bad sequence of `size` bytes at the state's offset: U+FFFD, or the end
// of a strict decoding. False when it ends it.
bool take_bad(decoder_state& state, size_t size, uint8_t*& out) {
  decode_counts& counts = state.counts;
  if (state.errors == error_mode::strict) {
    state.failed = true;
    counts.taken = state.decoded;  // nothing from the bad sequence on
    counts.bad_offset = state.decoded;
    counts.bad_size = static_cast<uint8_t>(size);
    return false;
  }
  ++counts.replaced;
  if (counts.first_replaced < 0) counts.first_replaced = state.decoded;
  note_irreversible(counts, state.decoded);
  write_utf8(out, 0xBDBFEF);  // U+FFFD
  state.decoded += static_cast<int64_t>(size);
  return true;
}

// One sequence at `bytes` (`size` given, at least one) at the state's
// offset, into `out`: the bytes it took, or 0 where it is cut off by the
// end of a piece that is not the last (the caller holds it), or where it
// ended a strict decoding.
size_t step(decoder_state& state, const uint8_t* bytes, size_t size, bool last, uint8_t*& out) {
  const sequence found = sequence_at(*state.tables, bytes, size);
  switch (found.is) {
    case kind::text_not_back:
      note_irreversible(state.counts, state.decoded);
      [[fallthrough]];
    case kind::text:
      write_utf8(out, found.utf8);
      state.decoded += found.size;
      return found.size;
    case kind::bad:
      return take_bad(state, 1, out) ? 1 : 0;
    case kind::cut_off:
      break;
  }
  if (!last) return 0;
  return take_bad(state, size, out) ? size : 0;
}

void hold(decoder_state& state, const uint8_t* bytes, size_t count) {
  std::memcpy(state.held, bytes, count);
  state.held_count = static_cast<uint8_t>(count);
}

}  // namespace

void start_decoding(decoder_state& state, mapping map, error_mode errors) {
  state = {};
  state.tables = &tables_of(map);
  state.map = map;
  state.errors = errors;
}

size_t output_room(const decoder_state& state, size_t size) {
  return (state.errors == error_mode::replace ? 3 : 2) * (state.held_count + size);
}

size_t decode_piece(decoder_state& state, std::span<const uint8_t> piece, bool last,
                    std::span<uint8_t> out) {
  if (state.failed) return 0;
  state.counts.taken += static_cast<int64_t>(piece.size());
  uint8_t* at = out.data();
  const uint8_t* bytes = piece.data();
  const size_t size = piece.size();
  size_t done = 0;
  if (state.held_count > 0) {
    // The sequences that start in the bytes held, from those bytes and the
    // first of the piece: at most four from any of them.
    uint8_t joined[3 + 4];
    const size_t held = state.held_count;
    const size_t more = std::min<size_t>(size, 4);
    std::memcpy(joined, state.held, held);
    if (more > 0) std::memcpy(joined + held, bytes, more);
    state.held_count = 0;
    size_t from = 0;
    while (from < held) {
      const size_t took = step(state, joined + from, held + more - from, last, at);
      if (took == 0) {
        // Cut off again: then the piece is all in `joined`.
        if (!state.failed) hold(state, joined + from, held + more - from);
        state.counts.written += at - out.data();
        return static_cast<size_t>(at - out.data());
      }
      from += took;
    }
    done = from - held;
  }
  const bulk_function bulk = bulk_steps_on(core::byte_path_in_use());
  while (done < size) {
    const bulk_result steps = bulk(*state.tables, bytes + done, size - done, at,
                                   static_cast<size_t>(out.data() + out.size() - at));
    done += steps.taken;
    at += steps.written;
    state.decoded += static_cast<int64_t>(steps.taken);
    if (done == size) break;
    const size_t took = step(state, bytes + done, size - done, last, at);
    if (took == 0) {
      if (!state.failed) hold(state, bytes + done, size - done);
      break;
    }
    done += took;
  }
  state.counts.written += at - out.data();
  return static_cast<size_t>(at - out.data());
}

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

}  // namespace decode
