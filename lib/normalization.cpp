// Tables parsed from the bytes of "b5_stand.txt", and the normalization of
// b5_norm over bytes in memory, fed in pieces: its output, progress lines,
// hits and log.
#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <string_view>

#include "core/normalize/log_lines.h"
#include "core/normalize/pass.h"
#include "core/normalize/variant_table.h"
#include "core/number_text.h"
#include "core/text_lines.h"
#include "lib/bounded_text.h"
#include "lib/double_byte.h"
#include "lib/grown_results.h"
#include "lib/status_checks.h"

static_assert(DBT_MAX_ENTRIES == normalize::table_capacity);

struct dbt_table {
  normalize::variant_table table;
};

struct dbt_normalizer {
  const dbt_table* table;
  normalize::hit_counts hits;
  normalize::pass_counts counts;
  bool holds_lead;  // a lead byte ended the last piece; its trail byte is to come
  uint8_t lead;
  bool finished;
};

namespace {

// The lines of a table in memory for read_table.
struct memory_lines {
  core::memory_text text;

  core::short_string<255> read_line(core::failure_place) { return core::take_line(text); }
  bool at_end(core::failure_place) { return core::text_ended(text); }
};

// One piece of the input and the caller's storage for the pass. A lead byte
// that ends a piece after which more follow is held back until then.
struct piece_io {
  dbt_normalizer& normalizer;
  std::span<const uint8_t> input;
  bool last;  // no byte follows the piece
  uint8_t* out;
  char* progress;  // nullptr: the progress lines are not wanted
  size_t read = 0;
  size_t written = 0;
  size_t progress_written = 0;

  std::span<const uint8_t> held() const {
    if (normalizer.holds_lead) return {};
    return input.subspan(read);
  }
  std::span<uint8_t> room() const { return {out + written, input.size() - read}; }
  void take(size_t count) {
    read += count;
    written += count;
  }
  bool at_end_before_step() {
    if (normalizer.holds_lead) return false;
    if (read == input.size()) return true;
    if (!last && read + 1 == input.size() && input[read] >= 0x80) {
      normalizer.holds_lead = true;
      normalizer.lead = input[read++];
      return true;
    }
    return false;
  }
  uint8_t read_first() {
    if (!normalizer.holds_lead) return input[read++];
    normalizer.holds_lead = false;
    return normalizer.lead;
  }
  bool at_end_after_lead() const { return read == input.size(); }
  uint8_t read_trail() { return input[read++]; }
  void write_single(uint8_t byte) { out[written++] = byte; }
  void write_pair(const uint8_t* bytes, size_t count) {
    std::memcpy(out + written, bytes, count);
    written += count;
  }
  void progress_line(int64_t count) {
    if (progress == nullptr) return;
    char digits[core::integer_text_capacity];
    size_t length = core::format_integer(count, digits);
    std::memcpy(progress + progress_written, digits, length);
    progress_written += length;
    progress[progress_written++] = '\r';
    progress[progress_written++] = '\n';
  }
  static void check_lookup() {}
};

bool has_room(const dbt_buffer* buffer, size_t needed) {
  return buffer->data != nullptr && buffer->used <= buffer->room &&
         buffer->room - buffer->used >= needed;
}

// Whether the output's free room may be written as the pass goes: it lies
// apart from the input, or in the input's own memory from the input's first
// byte or before it, where the output never passes the next byte to read.
// Only a lead byte held back makes the output one byte longer than the
// bytes read, so then it starts at least one byte before.
bool output_keeps_behind(const uint8_t* out, size_t room, std::span<const uint8_t> input,
                         bool holds_lead) {
  const auto out_start = reinterpret_cast<uintptr_t>(out);
  const auto in_start = reinterpret_cast<uintptr_t>(input.data());
  const bool apart =
      input.empty() || out_start + room <= in_start || in_start + input.size() <= out_start;
  return apart || (out_start <= in_start && in_start - out_start >= (holds_lead ? 1u : 0u));
}

dbt_status normalize_piece(dbt_normalizer* normalizer, std::span<const uint8_t> input, bool last,
                           dbt_buffer* output, dbt_buffer* progress) {
  if (normalizer == nullptr || output == nullptr) return DBT_BAD_ARGUMENT;
  if (normalizer->finished) return DBT_FINISHED;
  if (!has_room(output, last ? 2 : dbt_normalizer_output_room(normalizer, input.size())) ||
      (progress != nullptr && !has_room(progress, DBT_PROGRESS_ROOM(input.size()))))
    return DBT_ROOM_TOO_SMALL;
  uint8_t* out = static_cast<uint8_t*>(output->data) + output->used;
  if (!output_keeps_behind(out, output->room - output->used, input, normalizer->holds_lead))
    return DBT_BAD_ARGUMENT;
  // An empty piece is no step: a lead byte held back still waits for its
  // trail byte, which only the end replaces with "?".
  if (input.empty() && !last) return DBT_OK;
  piece_io io{*normalizer, input, last, out,
              progress != nullptr ? static_cast<char*>(progress->data) + progress->used : nullptr};
  normalize::normalize_pass(io, normalizer->table->table, normalizer->hits, normalizer->counts);
  output->used += io.written;
  if (progress != nullptr) progress->used += io.progress_written;
  if (last) normalizer->finished = true;
  return DBT_OK;
}

// The log's statements into the caller's storage, written only where they
// fit, measured always.
struct bounded_log_writer {
  library::bounded_text& text;

  void write_integer(int64_t value, int width) { text.put_integer(value, width); }
  void write_char(char character) { text.put({&character, 1}); }
  void write_string(std::string_view bytes) { text.put(bytes); }
  void end_line(core::failure_place) { text.put("\r\n"); }
};

}  // namespace

extern "C" {

dbt_status dbt_table_parse(const void* data, size_t size, dbt_table** table, dbt_failure* failure) {
  if (failure != nullptr) *failure = {};
  if (table == nullptr) return DBT_BAD_ARGUMENT;
  *table = nullptr;
  if (data == nullptr && size > 0) return DBT_BAD_ARGUMENT;
  auto* parsed = new (std::nothrow) dbt_table;
  if (parsed == nullptr) return DBT_OUT_OF_MEMORY;
  library::status_checks checks;
  memory_lines lines{{{static_cast<const uint8_t*>(data), size}}};
  switch (normalize::read_table(lines, parsed->table, checks)) {
    case normalize::table_outcome::loaded:
      *table = parsed;
      return DBT_OK;
    case normalize::table_outcome::no_marker:
      delete parsed;
      return DBT_NO_MARKER;
    case normalize::table_outcome::too_many_entries:
      break;
  }
  delete parsed;
  if (failure != nullptr) *failure = checks.failure;
  return DBT_TOO_MANY_ENTRIES;
}

void dbt_table_free(dbt_table* table) {
  delete table;
}

size_t dbt_table_entry_count(const dbt_table* table) {
  return table != nullptr ? static_cast<size_t>(table->table.entry_count) : 0;
}

dbt_status dbt_table_entry(const dbt_table* table, size_t number, dbt_entry* entry) {
  if (table == nullptr || entry == nullptr || number < 1 ||
      number > static_cast<size_t>(table->table.entry_count))
    return DBT_BAD_ARGUMENT;
  const normalize::table_entry& found = table->table.entries[number - 1];
  *entry = {};
  std::memcpy(entry->variant, found.variant.bytes, found.variant.length);
  entry->variant_size = found.variant.length;
  std::memcpy(entry->standard, found.standard.bytes, found.standard.length);
  entry->standard_size = found.standard.length;
  return DBT_OK;
}

dbt_normalizer* dbt_normalizer_new(const dbt_table* table) {
  if (table == nullptr) return nullptr;
  auto* normalizer = new (std::nothrow) dbt_normalizer;
  if (normalizer == nullptr) return nullptr;
  normalizer->table = table;
  dbt_normalizer_reset(normalizer);
  return normalizer;
}

void dbt_normalizer_free(dbt_normalizer* normalizer) {
  delete normalizer;
}

void dbt_normalizer_reset(dbt_normalizer* normalizer) {
  if (normalizer == nullptr) return;
  normalize::clear_hits(normalizer->hits);
  normalizer->counts = {};
  normalizer->holds_lead = false;
  normalizer->lead = 0;
  normalizer->finished = false;
}

dbt_status dbt_normalizer_feed(dbt_normalizer* normalizer, const void* data, size_t size,
                               dbt_buffer* output, dbt_buffer* progress) {
  if (data == nullptr && size > 0) return DBT_BAD_ARGUMENT;
  return normalize_piece(normalizer, {static_cast<const uint8_t*>(data), size}, false, output,
                         progress);
}

dbt_status dbt_normalizer_finish(dbt_normalizer* normalizer, dbt_buffer* output,
                                 dbt_buffer* progress) {
  return normalize_piece(normalizer, {}, true, output, progress);
}

size_t dbt_normalizer_output_room(const dbt_normalizer* normalizer, size_t size) {
  return normalizer != nullptr && normalizer->holds_lead ? size + 1 : size;
}

dbt_status dbt_normalizer_result(const dbt_normalizer* normalizer, dbt_normalization* result) {
  if (normalizer == nullptr || !library::takes_result(result)) return DBT_BAD_ARGUMENT;
  dbt_normalization filled{};
  filled.byte_count = normalizer->counts.byte_count;
  const auto entries = static_cast<size_t>(normalizer->table->table.entry_count);
  filled.entry_count = entries;
  std::copy_n(normalizer->hits.hit_count, entries, filled.hits);
  library::give_result(filled, result);
  return DBT_OK;
}

size_t dbt_normalizer_log(const dbt_normalizer* normalizer, char* out, size_t room) {
  if (normalizer == nullptr) return 0;
  return library::write_measured(out, room, [&](library::bounded_text& text) {
    bounded_log_writer log{text};
    normalize::write_log_lines(log, normalizer->table->table, normalizer->hits);
  });
}

}  // extern "C"
