// Decoding BIG5 and GB text to UTF-8, fed in pieces of any size, exactly as
// Python's codec of the mapping decodes the pieces joined: the same text,
// and with replacements the same U+FFFD at the same places. Plain data of
// fixed size; nothing is allocated.
//
// A sequence is a byte below 0x80, a pair (a byte from 0x80 up and the one
// after it), or in gb18030 four bytes (a byte from 0x80 up, a digit, a byte
// 0x81..0xFE, a digit). A bad sequence is one byte: the next sequence starts
// at the byte after it, which may be the trail byte of the pair that did
// not decode. A sequence cut off by the end of the input is bad as a whole,
// whatever its bytes: in gb18030 a byte from 0x80 up and a digit need two
// more bytes before they can be told from a bad byte, as the codec has it.
//
// Besides the text, the decoder counts the sequences whose text does not
// encode back to them with the same mapping (a few pairs of each BIG5
// mapping, and every replaced sequence): the UTF-8 written encodes back to
// the input exactly when there are none. No sequence's text changes how
// another encodes in these mappings (the one encoder that looks ahead, of
// big5hkscs, joins U+00CA and U+00EA to a U+0304 or U+030C after them,
// which no sequence decodes to on its own), so each is judged alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/byte_runs.h"
#include "core/decode/tables.h"

namespace decode {

enum class error_mode : uint8_t {
  strict,   // the first bad sequence stops the decoding
  replace,  // each bad sequence gives U+FFFD
};

// What a decoder did so far; offsets count from the first byte fed, -1 for
// none.
struct decode_counts {
  int64_t taken = 0;    // bytes taken: decoded, or held for the next piece
  int64_t written = 0;  // bytes of UTF-8 written
  int64_t replaced = 0;
  int64_t first_replaced = -1;
  int64_t irreversible = 0;  // sequences whose text does not encode back to them
  int64_t first_irreversible = -1;
  int64_t bad_offset = -1;  // strict: the bad sequence that stopped the decoding
  uint8_t bad_size = 0;     // its bytes: 1, or 1 to 3 cut off by the end
};

struct decoder_state {
  const mapping_tables* tables;
  mapping map;
  error_mode errors;
  bool failed;  // a bad sequence stopped a strict decoding
  // The start of a sequence that ended the last piece: up to 3 bytes.
  uint8_t held[3];
  uint8_t held_count;
  int64_t decoded;  // the offset of the next sequence: bytes taken but those held
  decode_counts counts;
};

void start_decoding(decoder_state& state, mapping map, error_mode errors);

// The room that decode_piece of `size` bytes (0 for the end) needs: two
// bytes of UTF-8 for each byte taken, or three where bad sequences are
// replaced (U+FFFD for one byte).
size_t output_room(const decoder_state& state, size_t size);

// Decodes the next piece into `out`, which has output_room(state,
// piece.size()) bytes and lies apart from the piece; `last`: no byte
// follows it. Gives the bytes written. A sequence cut off by the end of a
// piece that is not the last is held for the next. Once a strict decoding
// has failed it takes nothing more.
size_t decode_piece(decoder_state& state, std::span<const uint8_t> piece, bool last,
                    std::span<uint8_t> out);

// The bulk steps: whole sequences from the start of `bytes` that decode by
// the table of pairs, 64 bytes at a time, until a sequence that needs more
// (a bad one, a four-byte one, a pair that does not encode back) or the
// last 80 bytes or so; with the UTF-8 written to `out`.
struct bulk_result {
  size_t taken;
  size_t written;
};
using bulk_function = bulk_result (*)(const mapping_tables& tables, const uint8_t* bytes,
                                      size_t size, uint8_t* out, size_t room);

// The bulk steps on `path`; the portable ones for a path this build does
// not have. decode_piece takes those of core::byte_path_in_use().
bulk_function bulk_steps_on(core::byte_path path);

}  // namespace decode
