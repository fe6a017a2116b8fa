// Decoding through the C interface as its users link it: a whole input and
// its pieces, a strict decoder's stop, the rooms, the arguments and calls it
// refuses, reset, and the mappings' names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "lib/double_byte.h"

namespace {

// 中文 A1FE (／, which encodes back as A241), a bad lead byte 81 whose trail
// byte 41 stands alone after it, and a lead byte cut off by the end.
const std::string big5_input = "\xa4\xa4\xa4\xe5\xa1\xfe\x81\x41\xa4";
// Traced through the input: three characters of three bytes each, U+FFFD for the lone 81, the
// letter A for its trail byte 41, and U+FFFD again for the cut-off A4, so 3+3+3+3+1+3 = 16 bytes.
// The strict test below takes the first nine of them.
const std::string big5_output = "\xe4\xb8\xad\xe6\x96\x87\xef\xbc\x8f\xef\xbf\xbd\x41\xef\xbf\xbd";

// Takes the length from `used`, since the storage is sized for the worst case and its tail holds
// no output.
std::string taken(const std::vector<char>& storage, const dbt_buffer& buffer) {
  return {storage.data(), buffer.used};
}

TEST(library_decoding, AWholeInputAndItsPiecesDecodeAlike) {
  std::vector<char> storage(dbt_decode_output_room(DBT_ERRORS_REPLACE, big5_input.size()));
  dbt_buffer output{storage.data(), storage.size(), 0};
  // The first member is the size the caller knows; it has to be set before the struct is passed,
  // and the remaining members start at zero.
  dbt_decoding whole{sizeof whole};
  ASSERT_EQ(dbt_decode(DBT_MAPPING_BIG5, DBT_ERRORS_REPLACE, big5_input.data(), big5_input.size(),
                       &output, &whole),
            DBT_OK);
  EXPECT_EQ(taken(storage, output), big5_output);
  EXPECT_EQ(whole.bytes_in, std::ssize(big5_input));
  EXPECT_EQ(whole.bytes_out, std::ssize(big5_output));
  // One replacement is the 81 at offset 6, the other the A4 at offset 8. The 41 at offset 7
  // decodes as an ordinary A and is not counted.
  EXPECT_EQ(whole.replaced, 2);
  EXPECT_EQ(whole.first_replaced, 6);
  EXPECT_EQ(whole.irreversible, 3);  // A1FE and the two replaced
  EXPECT_EQ(whole.first_irreversible, 4);
  // -1 stands for "none", as 0 would be a valid offset.
  EXPECT_EQ(whole.bad_offset, -1);
  EXPECT_EQ(whole.finished, 1);

  dbt_decoder* decoder = dbt_decoder_new(DBT_MAPPING_BIG5, DBT_ERRORS_REPLACE);
  ASSERT_NE(decoder, nullptr);
  std::string pieces;
  // Pieces of one byte split every two-byte character, so each lead byte has to survive from one
  // feed to the next inside the decoder.
  for (char byte : big5_input) {
    // The room is asked for again before each feed because it depends on what the decoder holds as
    // well as on the size of the new piece.
    std::vector<char> room(dbt_decoder_output_room(decoder, 1));
    dbt_buffer out{room.data(), room.size(), 0};
    ASSERT_EQ(dbt_decoder_feed(decoder, &byte, 1, &out), DBT_OK);
    pieces += taken(room, out);
  }
  // A1 of A1FE, and A4 at the end, are held: they wait for their trail byte.
  dbt_decoding so_far{sizeof so_far};
  ASSERT_EQ(dbt_decoder_result(decoder, &so_far), DBT_OK);
  // All nine bytes count as taken in, including the final A4 that is still held and has produced
  // no output yet.
  EXPECT_EQ(so_far.bytes_in, std::ssize(big5_input));
  EXPECT_EQ(so_far.finished, 0);
  // A piece size of 0 asks for the room the finish needs: one held byte may turn into one U+FFFD,
  // which is three bytes.
  std::vector<char> last(dbt_decoder_output_room(decoder, 0));
  EXPECT_EQ(last.size(), 3u);
  dbt_buffer end{last.data(), last.size(), 0};
  ASSERT_EQ(dbt_decoder_finish(decoder, &end), DBT_OK);
  pieces += taken(last, end);
  EXPECT_EQ(pieces, big5_output);
  dbt_decoding result{sizeof result};
  ASSERT_EQ(dbt_decoder_result(decoder, &result), DBT_OK);
  // The counts and offsets refer to the whole stream, so they must equal those of the single call
  // although no piece held more than one byte.
  EXPECT_EQ(result.bytes_out, whole.bytes_out);
  EXPECT_EQ(result.replaced, whole.replaced);
  EXPECT_EQ(result.first_replaced, whole.first_replaced);
  EXPECT_EQ(result.irreversible, whole.irreversible);
  EXPECT_EQ(result.first_irreversible, whole.first_irreversible);
  EXPECT_EQ(result.finished, 1);

  // After the finish, nothing more until a reset.
  EXPECT_EQ(dbt_decoder_feed(decoder, "A", 1, &output), DBT_FINISHED);
  EXPECT_EQ(dbt_decoder_finish(decoder, &output), DBT_FINISHED);
  dbt_decoder_reset(decoder);
  ASSERT_EQ(dbt_decoder_result(decoder, &result), DBT_OK);
  EXPECT_EQ(result.bytes_in, 0);
  EXPECT_EQ(result.first_replaced, -1);
  EXPECT_EQ(result.finished, 0);
  dbt_decoder_free(decoder);
}

TEST(library_decoding, AStrictDecoderStopsAtTheBadSequenceAndSaysWhere) {
  dbt_decoder* decoder = dbt_decoder_new(DBT_MAPPING_BIG5, DBT_ERRORS_STRICT);
  ASSERT_NE(decoder, nullptr);
  std::vector<char> storage(dbt_decoder_output_room(decoder, big5_input.size()));
  // A strict decoder writes no replacement characters, so its bound is two bytes of output for
  // each byte of input, here 18, where the replacing one needs three.
  EXPECT_EQ(storage.size(), 2 * big5_input.size());
  dbt_buffer output{storage.data(), storage.size(), 0};
  EXPECT_EQ(dbt_decoder_feed(decoder, big5_input.data(), big5_input.size(), &output),
            DBT_BAD_SEQUENCE);
  // What came before the bad sequence is written.
  EXPECT_EQ(taken(storage, output), big5_output.substr(0, 9));
  dbt_decoding result{sizeof result};
  ASSERT_EQ(dbt_decoder_result(decoder, &result), DBT_OK);
  EXPECT_EQ(result.bad_offset, 6);
  // Only the lead byte 81 is at fault; the 41 after it is not part of the bad sequence. `bytes_in`
  // below stops at the same offset, 6, because the bad byte is not taken.
  EXPECT_EQ(result.bad_size, 1u);
  EXPECT_EQ(result.bytes_in, 6);
  EXPECT_EQ(result.replaced, 0);
  // Kept to show that the refused calls below leave the buffer as it was. Nine bytes are still
  // free, so room is not what refuses them.
  const size_t used = output.used;
  EXPECT_EQ(dbt_decoder_feed(decoder, "A", 1, &output), DBT_BAD_SEQUENCE);
  EXPECT_EQ(dbt_decoder_finish(decoder, &output), DBT_BAD_SEQUENCE);
  EXPECT_EQ(output.used, used);

  // A reset takes it back to the start.
  dbt_decoder_reset(decoder);
  output.used = 0;
  // The first six bytes are the three good characters, so this feed ends just before the bad
  // sequence and succeeds with nine bytes written.
  ASSERT_EQ(dbt_decoder_feed(decoder, big5_input.data(), 6, &output), DBT_OK);
  EXPECT_EQ(output.used, 9u);
  dbt_decoder_free(decoder);

  // A sequence cut off by the end: the finish finds it, all of it.
  decoder = dbt_decoder_new(DBT_MAPPING_GB18030, DBT_ERRORS_STRICT);
  ASSERT_NE(decoder, nullptr);
  output.used = 0;
  // In GB18030 81 30 begins a four-byte sequence, so the feed succeeds, writes only "ab" and holds
  // both bytes.
  ASSERT_EQ(dbt_decoder_feed(decoder, "ab\x81\x30", 4, &output), DBT_OK);
  EXPECT_EQ(taken(storage, output), "ab");
  // Two held bytes at two bytes of output each.
  EXPECT_EQ(dbt_decoder_output_room(decoder, 0), 4u);
  EXPECT_EQ(dbt_decoder_finish(decoder, &output), DBT_BAD_SEQUENCE);
  ASSERT_EQ(dbt_decoder_result(decoder, &result), DBT_OK);
  EXPECT_EQ(result.bad_offset, 2);
  EXPECT_EQ(result.bad_size, 2u);
  // A finish that fails does not mark the decoding as finished.
  EXPECT_EQ(result.finished, 0);
  dbt_decoder_free(decoder);
}

TEST(library_decoding, RefusesWhatItCannotTakeAndTakesNothing) {
  // The count is one past the last mapping, the nearest number that must be refused.
  EXPECT_EQ(dbt_decoder_new(static_cast<dbt_mapping>(DBT_MAPPING_COUNT), DBT_ERRORS_STRICT),
            nullptr);
  EXPECT_EQ(dbt_decoder_new(static_cast<dbt_mapping>(7), DBT_ERRORS_REPLACE), nullptr);
  dbt_decoder_free(nullptr);
  dbt_decoder_reset(nullptr);
  EXPECT_EQ(dbt_decoder_output_room(nullptr, 5), 0u);

  dbt_decoder* decoder = dbt_decoder_new(DBT_MAPPING_GBK, DBT_ERRORS_REPLACE);
  ASSERT_NE(decoder, nullptr);
  // Three times this size would overflow; the result sticks at SIZE_MAX, so a caller cannot
  // mistake a wrapped, small number for enough room.
  EXPECT_EQ(dbt_decoder_output_room(decoder, SIZE_MAX / 2), SIZE_MAX);
  char storage[64];
  dbt_buffer output{storage, sizeof storage, 0};
  dbt_decoding result{sizeof result};
  EXPECT_EQ(dbt_decoder_feed(nullptr, "a", 1, &output), DBT_BAD_ARGUMENT);
  EXPECT_EQ(dbt_decoder_feed(decoder, nullptr, 1, &output), DBT_BAD_ARGUMENT);
  EXPECT_EQ(dbt_decoder_feed(decoder, "a", 1, nullptr), DBT_BAD_ARGUMENT);
  EXPECT_EQ(dbt_decoder_result(decoder, nullptr), DBT_BAD_ARGUMENT);
  EXPECT_EQ(dbt_decoder_result(nullptr, &result), DBT_BAD_ARGUMENT);
  // The output in the piece's own memory.
  EXPECT_EQ(dbt_decoder_feed(decoder, storage + 8, 4, &output), DBT_BAD_ARGUMENT);
  // Too little room, and storage whose counts make no sense.
  const std::string text = "\xc4\xe3\xba\xc3\xa3\xa1";  // 你好！
  // The text would decode to nine bytes, but 17 is refused: the check uses the worst case of 3 * 6
  // = 18, not the actual output.
  dbt_buffer short_room{storage, 3 * text.size() - 1, 0};
  EXPECT_EQ(dbt_decoder_feed(decoder, text.data(), text.size(), &short_room), DBT_ROOM_TOO_SMALL);
  // `used` is above `size`, so a plain subtraction would wrap to a huge free room.
  dbt_buffer overused{storage, 8, 9};
  EXPECT_EQ(dbt_decoder_feed(decoder, "a", 1, &overused), DBT_ROOM_TOO_SMALL);
  dbt_buffer no_storage{nullptr, 64, 0};
  EXPECT_EQ(dbt_decoder_feed(decoder, "a", 1, &no_storage), DBT_ROOM_TOO_SMALL);
  ASSERT_EQ(dbt_decoder_result(decoder, &result), DBT_OK);
  EXPECT_EQ(result.bytes_in, 0);
  EXPECT_EQ(short_room.used, 0u);
  // Then, with the room, as though nothing had been refused.
  ASSERT_EQ(dbt_decoder_feed(decoder, text.data(), text.size(), &output), DBT_OK);
  EXPECT_EQ(std::string(storage, output.used), "\xe4\xbd\xa0\xe5\xa5\xbd\xef\xbc\x81");
  dbt_decoder_free(decoder);

  EXPECT_EQ(dbt_decode(static_cast<dbt_mapping>(7), DBT_ERRORS_STRICT, "a", 1, &output, nullptr),
            DBT_BAD_ARGUMENT);
  EXPECT_EQ(dbt_decode(DBT_MAPPING_BIG5, DBT_ERRORS_STRICT, nullptr, 1, &output, nullptr),
            DBT_BAD_ARGUMENT);
  output.used = 0;
  // Null is accepted when the size is 0: an empty input decodes to nothing and counts as finished.
  EXPECT_EQ(dbt_decode(DBT_MAPPING_BIG5, DBT_ERRORS_STRICT, nullptr, 0, &output, &result), DBT_OK);
  EXPECT_EQ(result.finished, 1);
  EXPECT_EQ(dbt_decode_output_room(DBT_ERRORS_STRICT, 10), 20u);
  EXPECT_EQ(dbt_decode_output_room(DBT_ERRORS_REPLACE, SIZE_MAX / 2), SIZE_MAX);
  EXPECT_STREQ(dbt_status_text(DBT_BAD_SEQUENCE), "a sequence that does not decode");
}

TEST(library_decoding, NamesEachMappingAsPythonsCodecs) {
  // Indexed by the mapping's number, so the order must follow the enumeration, and a new mapping
  // needs its name added here because the loop runs to DBT_MAPPING_COUNT.
  const char* names[] = {"big5", "cp950", "big5hkscs", "gb2312", "gbk", "gb18030"};
  for (int number = 0; number < DBT_MAPPING_COUNT; ++number) {
    const auto mapping = static_cast<dbt_mapping>(number);
    EXPECT_STREQ(dbt_mapping_name(mapping), names[number]);
    dbt_mapping found{};
    ASSERT_EQ(dbt_mapping_find(names[number], std::strlen(names[number]), &found), DBT_OK);
    EXPECT_EQ(found, mapping);
  }
  // A number outside the range gives an empty string and not null, so the result can be printed as
  // it is.
  EXPECT_STREQ(dbt_mapping_name(static_cast<dbt_mapping>(DBT_MAPPING_COUNT)), "");
  dbt_mapping found{};
  // The lookup matches the exact whole name: another case, a trailing space, a mere prefix, an
  // unknown name and an empty one are all refused.
  for (const char* other : {"BIG5", "big5 ", "big", "utf-8", ""})
    EXPECT_EQ(dbt_mapping_find(other, std::strlen(other), &found), DBT_BAD_ARGUMENT) << other;
  EXPECT_EQ(dbt_mapping_find("gbk", 3, nullptr), DBT_BAD_ARGUMENT);
}

}  // namespace
