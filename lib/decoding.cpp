// The decoding of BIG5 and GB text to UTF-8 over bytes in memory, fed in
// pieces or whole, with the counts of what was replaced and of what does
// not encode back.
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string_view>

#include "core/decode/decoder.h"
#include "lib/double_byte.h"
#include "lib/grown_results.h"

// Failure is kept in the state and completion here; either one makes decode_into turn down further
// input until a reset.
struct dbt_decoder {
  decode::decoder_state state;
  bool finished;
};

namespace {

// The C enums are cast to the core ones by number, so these stop the build if the count or the
// checked values drift apart.
static_assert(DBT_MAPPING_COUNT == decode::mappings);
static_assert(DBT_MAPPING_GB18030 == static_cast<int>(decode::mapping::gb18030));
static_assert(DBT_MAPPING_BIG5HKSCS == static_cast<int>(decode::mapping::big5hkscs));
static_assert(DBT_ERRORS_REPLACE == static_cast<int>(decode::error_mode::replace));

bool known(dbt_mapping mapping, dbt_errors errors) {
  // As numbers: a caller may pass any value.
  const int map = mapping, mode = errors;
  return map >= 0 && map < DBT_MAPPING_COUNT &&
         (mode == DBT_ERRORS_STRICT || mode == DBT_ERRORS_REPLACE);
}

// `factor` bytes for each of `count`, or SIZE_MAX where that does not fit.
size_t room_for(size_t count, size_t factor) {
  // Dividing first keeps the test itself from overflowing. SIZE_MAX then serves as a mark that
  // decode_into refuses, whatever room the buffer has.
  return count > SIZE_MAX / factor ? SIZE_MAX : count * factor;
}

// Output bytes allowed for each input byte: 10 bytes need 20 when strict and 30 when replacing. A
// value that is neither mode gets the larger factor.
size_t factor_of(dbt_errors errors) {
  return errors == DBT_ERRORS_STRICT ? 2 : 3;
}

// The free room of `buffer`, where its counts make sense; 0 otherwise.
size_t free_room(const dbt_buffer* buffer) {
  // Without the second test, used above room would wrap round to a huge free size. Giving 0 rather
  // than an error still lets a call through that needs no room.
  if (buffer->data == nullptr || buffer->used > buffer->room) return 0;
  return buffer->room - buffer->used;
}

// The addresses are compared as integers because ordering pointers into unrelated objects is
// unspecified in C++. Ranges that only touch are apart: 10 bytes of room at 100 and input starting
// at 110 pass.
bool apart(const uint8_t* out, size_t room, std::span<const uint8_t> input) {
  const auto out_start = reinterpret_cast<uintptr_t>(out);
  const auto in_start = reinterpret_cast<uintptr_t>(input.data());
  return input.empty() || out_start + room <= in_start || in_start + input.size() <= out_start;
}

// Everything that can refuse the call is tested before decoding starts, so after
// DBT_ROOM_TOO_SMALL neither the decoder nor the buffer has changed and the same piece can be fed
// again with more room.
dbt_status decode_into(dbt_decoder* decoder, std::span<const uint8_t> input, bool last,
                       dbt_buffer* output) {
  if (decoder == nullptr || output == nullptr) return DBT_BAD_ARGUMENT;
  if (decoder->finished) return DBT_FINISHED;
  if (decoder->state.failed) return DBT_BAD_SEQUENCE;
  const size_t needed = dbt_decoder_output_room(decoder, input.size());
  const size_t room = free_room(output);
  if (needed == SIZE_MAX || room < needed) return DBT_ROOM_TOO_SMALL;
  uint8_t* out = static_cast<uint8_t*>(output->data) + output->used;
  // The whole free room must lie clear of the input, not just the part needed.
  if (!apart(out, room, input)) return DBT_BAD_ARGUMENT;
  // The decoder sees only the needed bytes of the room. The count is added before the failure
  // test, so output written ahead of a bad sequence stays in the buffer.
  output->used += decode::decode_piece(decoder->state, input, last, {out, needed});
  if (decoder->state.failed) return DBT_BAD_SEQUENCE;
  // Reached only on success: a last piece that fails leaves this false, and later calls keep
  // answering DBT_BAD_SEQUENCE rather than DBT_FINISHED.
  if (last) decoder->finished = true;
  return DBT_OK;
}

}  // namespace

extern "C" {

const char* dbt_mapping_name(dbt_mapping mapping) {
  const int number = mapping;
  if (number < 0 || number >= DBT_MAPPING_COUNT) return "";
  // The length is dropped here, so C callers depend on each name ending in a zero byte.
  return decode::mapping_name(static_cast<decode::mapping>(mapping)).data();
}

dbt_status dbt_mapping_find(const char* name, size_t size, dbt_mapping* mapping) {
  if (mapping == nullptr || (name == nullptr && size > 0)) return DBT_BAD_ARGUMENT;
  // A null name of size 0 makes a valid empty view. The match is exact, case included, and the
  // caller's mapping is left alone when nothing matches.
  const std::string_view given(name, size);
  for (int number = 0; number < DBT_MAPPING_COUNT; ++number) {
    if (given == decode::mapping_name(static_cast<decode::mapping>(number))) {
      *mapping = static_cast<dbt_mapping>(number);
      return DBT_OK;
    }
  }
  return DBT_BAD_ARGUMENT;
}

dbt_decoder* dbt_decoder_new(dbt_mapping mapping, dbt_errors errors) {
  // Null therefore means either an unknown argument or no memory.
  if (!known(mapping, errors)) return nullptr;
  auto* decoder = new (std::nothrow) dbt_decoder;
  if (decoder == nullptr) return nullptr;
  decode::start_decoding(decoder->state, static_cast<decode::mapping>(mapping),
                         static_cast<decode::error_mode>(errors));
  decoder->finished = false;
  return decoder;
}

void dbt_decoder_free(dbt_decoder* decoder) {
  delete decoder;
}

void dbt_decoder_reset(dbt_decoder* decoder) {
  if (decoder == nullptr) return;
  // Restarts with the mapping and error mode already chosen, through the same call that sets up a
  // new decoder.
  decode::start_decoding(decoder->state, decoder->state.map, decoder->state.errors);
  decoder->finished = false;
}

size_t dbt_decoder_output_room(const dbt_decoder* decoder, size_t size) {
  if (decoder == nullptr) return 0;
  // Bytes held from earlier pieces count too: 1 held and 4 new need 10 bytes when strict, 15 when
  // replacing.
  const size_t held = decoder->state.held_count;
  if (size > SIZE_MAX - held) return SIZE_MAX;
  return room_for(size + held, factor_of(static_cast<dbt_errors>(decoder->state.errors)));
}

dbt_status dbt_decoder_feed(dbt_decoder* decoder, const void* data, size_t size,
                            dbt_buffer* output) {
  if (data == nullptr && size > 0) return DBT_BAD_ARGUMENT;
  return decode_into(decoder, {static_cast<const uint8_t*>(data), size}, false, output);
}

dbt_status dbt_decoder_finish(dbt_decoder* decoder, dbt_buffer* output) {
  // An empty last piece settles whatever is still held, so even this call may need room: one held
  // byte takes 3 when replacing. A second finish gives DBT_FINISHED.
  return decode_into(decoder, {}, true, output);
}

dbt_status dbt_decoder_result(const dbt_decoder* decoder, dbt_decoding* result) {
  // Neither completion nor failure is asked for, so the counts can be read midway or after a bad
  // sequence.
  if (decoder == nullptr || !library::takes_result(result)) return DBT_BAD_ARGUMENT;
  const decode::decode_counts& counts = decoder->state.counts;
  dbt_decoding filled{};
  filled.bytes_in = counts.taken;
  filled.bytes_out = counts.written;
  filled.replaced = counts.replaced;
  filled.first_replaced = counts.first_replaced;
  filled.irreversible = counts.irreversible;
  filled.first_irreversible = counts.first_irreversible;
  filled.bad_offset = counts.bad_offset;
  filled.bad_size = counts.bad_size;
  filled.finished = decoder->finished ? 1 : 0;
  library::give_result(filled, result);
  return DBT_OK;
}

size_t dbt_decode_output_room(dbt_errors errors, size_t size) {
  return room_for(size, factor_of(errors));
}

dbt_status dbt_decode(dbt_mapping mapping, dbt_errors errors, const void* data, size_t size,
                      dbt_buffer* output, dbt_decoding* result) {
  // A null result is allowed and means that the counts are not wanted.
  if (!known(mapping, errors) || output == nullptr || (data == nullptr && size > 0) ||
      (result != nullptr && !library::takes_result(result)))
    return DBT_BAD_ARGUMENT;
  dbt_decoder decoder;
  decode::start_decoding(decoder.state, static_cast<decode::mapping>(mapping),
                         static_cast<decode::error_mode>(errors));
  decoder.finished = false;
  dbt_status status = dbt_decoder_feed(&decoder, data, size, output);
  // Both steps append to the same buffer, so finishing checks its room against what the feed left
  // free.
  if (status == DBT_OK) status = dbt_decoder_finish(&decoder, output);
  // Filled in after a failure as well, so bad_offset and bad_size reach the caller along with the
  // failing status.
  if (result != nullptr) dbt_decoder_result(&decoder, result);
  return status;
}

}  // extern "C"
