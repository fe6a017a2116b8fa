// The repair of garbled text over UTF-8 in memory: the text fed in pieces,
// decoded to characters, searched by the core, and the account of what
// changed given in bytes and in characters.
#include <cstring>
#include <new>

#include "core/repair/buffer.h"
#include "core/repair/search.h"
#include "core/repair/utf8.h"
#include "lib/double_byte.h"
#include "lib/grown_results.h"

// The state between calls: feeds grow `input`, dbt_repairer_result derives the rest from it, and
// the text, spans and losses are read from here and from the searcher. They may be read only while
// `has_result` is true, since a feed changes the input they refer to.
struct dbt_repairer {
  repair::buffer<uint8_t> input;
  repair::buffer<uint8_t> output;        // the text after a repair, as UTF-8
  repair::buffer<size_t> input_offsets;  // the byte offset of each character, and the end
  repair::buffer<size_t> output_offsets;
  repair::searcher searcher;
  bool has_result = false;
  bool repaired = false;  // else the text is the input
};

namespace {

// The enumerations of the header and of the core name the same things.
static_assert(DBT_CODEC_COUNT == repair::codecs);
// Codecs, verdicts and languages are cast by number between core and header, so both must list
// them in the same order. These asserts pin the counts and selected members; check the others by
// hand when adding one.
static_assert(DBT_CODEC_LATIN1 == static_cast<int>(repair::codec::latin1));
static_assert(DBT_CODEC_EUC_KR == static_cast<int>(repair::codec::euc_kr));
static_assert(DBT_REPAIR_CANNOT_TELL == static_cast<int>(repair::verdict::cannot_tell));
static_assert(DBT_REPAIR_REPAIRED == static_cast<int>(repair::verdict::repaired));
static_assert(DBT_LANGUAGE_COUNT == repair::languages);
static_assert(DBT_LANGUAGE_LATIN == static_cast<int>(repair::language::latin));

// The byte offset where each character of a text starts, and its end.
void offsets_of(std::span<const char32_t> text, repair::buffer<size_t>& offsets) {
  offsets.clear();
  // A failed reservation leaves the table empty. The buffer remembers the failure, and
  // dbt_repairer_result asks for it through `failed` before anything indexes the table.
  if (!offsets.reserve(text.size() + 1)) return;
  size_t at = 0;
  for (const char32_t c : text) {
    offsets.push_back(at);
    // The length of the character in UTF-8. For U+0041, U+00E9 and U+4E2D, of 1, 2 and 3 bytes,
    // the offsets become 0, 1, 3 and, for the end, 6.
    at += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  offsets.push_back(at);
}

// Encodes the text and notes each character's offset in the same pass, so bytes and offsets cannot
// drift apart. As in offsets_of, a failure leaves both empty and is seen later through `failed`.
void encode_utf8(std::span<const char32_t> text, repair::buffer<uint8_t>& out,
                 repair::buffer<size_t>& offsets) {
  out.clear();
  offsets.clear();
  // Four bytes is the longest UTF-8 form, so the room is enough for any text: 3 characters reserve
  // 12 bytes and 4 offsets, the fourth for the end.
  if (!out.reserve(text.size() * 4) || !offsets.reserve(text.size() + 1)) return;
  for (const char32_t c : text) {
    offsets.push_back(out.size());
    repair::append_utf8(c, out);
  }
  offsets.push_back(out.size());
}

bool failed(const dbt_repairer& r) {
  return r.input.failed() || r.output.failed() || r.input_offsets.failed() ||
         r.output_offsets.failed();
}

// Drops failures left by an earlier result, which would otherwise make the next one report a lack
// of memory again. The input is not among them: feed and reset forget its failure themselves.
void forget_failures(dbt_repairer& r) {
  r.output.forget_failure();
  r.input_offsets.forget_failure();
  r.output_offsets.forget_failure();
}

}  // namespace

extern "C" {

const char* dbt_codec_name(dbt_codec codec) {
  const int number = codec;
  if (number < 0 || number >= DBT_CODEC_COUNT) return "";
  // Only the pointer leaves here, without the view's length, so the core's names must be followed
  // by a zero byte. The same holds for the language names below.
  return repair::codec_name(static_cast<repair::codec>(codec)).data();
}

const char* dbt_language_name(dbt_language language) {
  const int number = language;
  if (number < 0 || number >= DBT_LANGUAGE_COUNT) return "";
  return repair::language_name(static_cast<repair::language>(language)).data();
}

dbt_repairer* dbt_repairer_new(void) {
  return new (std::nothrow) dbt_repairer;
}

void dbt_repairer_free(dbt_repairer* repairer) {
  delete repairer;
}

void dbt_repairer_reset(dbt_repairer* repairer) {
  if (repairer == nullptr) return;
  repairer->input.clear();
  repairer->input.forget_failure();
  // The output and the offsets may keep old contents: without a result nothing reads them, and the
  // next result clears them first.
  repairer->has_result = false;
}

dbt_status dbt_repairer_feed(dbt_repairer* repairer, const void* data, size_t size) {
  if (repairer == nullptr || (data == nullptr && size > 0)) return DBT_BAD_ARGUMENT;
  // An empty piece changes nothing, so a result already given stays readable.
  if (size == 0) return DBT_OK;
  const auto* bytes = static_cast<const uint8_t*>(data);
  repairer->input.append({bytes, size});
  repairer->has_result = false;
  if (repairer->input.failed()) {
    // The failure is reported once, here. Left standing, it would make `failed` refuse every later
    // result until a reset.
    repairer->input.forget_failure();
    return DBT_OUT_OF_MEMORY;
  }
  return DBT_OK;
}

// Searches the whole input gathered so far, so more may be fed afterwards and the result asked for
// again. The caller's struct is filled only on success.
dbt_status dbt_repairer_result(dbt_repairer* repairer, dbt_repair_result* result) {
  if (repairer == nullptr || !library::takes_result(result)) return DBT_BAD_ARGUMENT;
  dbt_repairer& r = *repairer;
  // Cleared first and set only at the end, so that a return on the way leaves no half-built result
  // to read.
  r.has_result = false;
  forget_failures(r);
  const repair::finding& found = r.searcher.repair(r.input);
  if (found.out_of_memory) return DBT_OUT_OF_MEMORY;
  if (found.not_utf8) return DBT_BAD_ARGUMENT;
  r.output.clear();
  r.input_offsets.clear();
  r.output_offsets.clear();
  // Without a repair the text is the input itself, so nothing is encoded and the offset tables
  // stay empty.
  if (found.verdict == repair::verdict::repaired) {
    offsets_of(r.searcher.input(), r.input_offsets);
    encode_utf8(r.searcher.text(), r.output, r.output_offsets);
  }
  if (failed(r)) return DBT_OUT_OF_MEMORY;
  const bool repaired = found.verdict == repair::verdict::repaired;
  dbt_repair_result filled{};
  filled.verdict = static_cast<dbt_repair_verdict>(found.verdict);
  filled.step_count = static_cast<size_t>(found.steps);
  // The chain's steps are copied in order; `steps` in the header's struct must have room for as
  // many as the core can find.
  for (int n = 0; n < found.steps; ++n) {
    filled.steps[n].encoded_as = static_cast<dbt_codec>(found.chain[n].encoded_as);
    filled.steps[n].read_as = static_cast<dbt_codec>(found.chain[n].read_as);
  }
  // The same choice as in dbt_repairer_text, so this is the size that call will need.
  filled.text_size = repaired ? r.output.size() : r.input.size();
  filled.span_count = r.searcher.spans().size();
  filled.lost_count = r.searcher.losses().size();
  // Runs are counted above and their bytes summed here: runs of 2 and 3 bytes give a lost_count of
  // 2 and lost_bytes of 5.
  for (const repair::lost_run& lost : r.searcher.losses())
    filled.lost_bytes += lost.bytes;
  filled.characters = found.before.characters;
  filled.bits_before = found.cost_before;
  filled.bits_after = found.cost_after;
  filled.bits_next = found.cost_next;
  filled.characters_after = found.after.characters;
  filled.language_before = static_cast<dbt_language>(found.before.best);
  filled.language_after = static_cast<dbt_language>(found.after.best);
  library::give_result(filled, result);
  r.has_result = true;
  r.repaired = repaired;
  return DBT_OK;
}

// Gives the full size whether or not it copies, so a caller can ask with a null `out`, make room
// and call again. A text that does not fit is not cut: nothing is written.
size_t dbt_repairer_text(const dbt_repairer* repairer, void* out, size_t room) {
  if (repairer == nullptr || !repairer->has_result) return 0;
  const auto& text = repairer->repaired ? repairer->output : repairer->input;
  const size_t size = text.size();
  // An empty text is left out because memcpy may not be given a null pointer even for zero bytes.
  if (out != nullptr && size <= room && size > 0) std::memcpy(out, text.data(), size);
  return size;
}

// Writes at most `count` spans but gives the number of all, so a larger return value tells the
// caller that some were left out.
size_t dbt_repairer_spans(const dbt_repairer* repairer, dbt_repair_span* out, size_t count) {
  if (repairer == nullptr || !repairer->has_result) return 0;
  const auto spans = repairer->searcher.spans();
  const auto& in = repairer->input_offsets;
  const auto& to = repairer->output_offsets;
  for (size_t n = 0; n < spans.size() && n < count && out != nullptr; ++n) {
    const repair::changed_span& s = spans[n];
    // Character positions index the offset tables to become byte positions. An end may lie just
    // past the last character, which is why the tables hold one entry more: with offsets 0, 1, 3,
    // 6 the characters 1 to 3 are the bytes 1 to 6.
    out[n] = {in[static_cast<size_t>(s.input_start)],  in[static_cast<size_t>(s.input_end)],
              to[static_cast<size_t>(s.output_start)], to[static_cast<size_t>(s.output_end)],
              static_cast<size_t>(s.input_start),      static_cast<size_t>(s.input_end),
              static_cast<size_t>(s.output_start),     static_cast<size_t>(s.output_end)};
  }
  return spans.size();
}

size_t dbt_repairer_losses(const dbt_repairer* repairer, dbt_repair_loss* out, size_t count) {
  if (repairer == nullptr || !repairer->has_result) return 0;
  const auto losses = repairer->searcher.losses();
  const auto& in = repairer->input_offsets;
  const auto& to = repairer->output_offsets;
  for (size_t n = 0; n < losses.size() && n < count && out != nullptr; ++n) {
    const repair::lost_run& l = losses[n];
    // A loss has a range in the input but a single position in the output, where the bytes are
    // missing.
    out[n] = {to[static_cast<size_t>(l.output)],
              in[static_cast<size_t>(l.input_start)],
              in[static_cast<size_t>(l.input_end)],
              static_cast<size_t>(l.output),
              static_cast<size_t>(l.input_start),
              static_cast<size_t>(l.input_end),
              l.bytes};
  }
  return losses.size();
}

// The whole repair in one call, over a repairer that lives only as long as it. The text is
// appended after the bytes already used in `output`, which may be null when only the account is
// wanted.
dbt_status dbt_repair(const void* data, size_t size, dbt_buffer* output,
                      dbt_repair_result* result) {
  if (!library::takes_result(result) || (data == nullptr && size > 0)) return DBT_BAD_ARGUMENT;
  // Checked before any work, and needed below: with `used` above `room` the subtraction for the
  // free room would wrap to a huge number.
  if (output != nullptr && (output->data == nullptr || output->used > output->room)) {
    return DBT_BAD_ARGUMENT;
  }
  dbt_repairer* repairer = dbt_repairer_new();
  if (repairer == nullptr) return DBT_OUT_OF_MEMORY;
  dbt_status status = dbt_repairer_feed(repairer, data, size);
  if (status == DBT_OK) status = dbt_repairer_result(repairer, result);
  if (status == DBT_OK && output != nullptr) {
    const size_t text_size = result->text_size;
    // With a room of 10 and 4 used, 6 bytes are free: a text of 7 is refused and one of 6 brings
    // `used` to 10. On refusal `result` is already filled and `output` is untouched.
    if (text_size > output->room - output->used) {
      status = DBT_ROOM_TOO_SMALL;
    } else {
      dbt_repairer_text(repairer, static_cast<char*>(output->data) + output->used, text_size);
      output->used += text_size;
    }
  }
  dbt_repairer_free(repairer);
  return status;
}

}  // extern "C"
