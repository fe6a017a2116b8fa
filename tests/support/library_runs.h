// Runs of libdouble-byte through its C interface, for the tests and the fuzz
// target that link it: its objects owned, a table's entries as the models
// hold them, and an input fed to a normalizer or a detector in pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lib/double_byte.h"
#include "tests/support/models.h"

namespace test_support {

struct library_deleter {
  void operator()(dbt_table* table) const { dbt_table_free(table); }
  void operator()(dbt_normalizer* normalizer) const { dbt_normalizer_free(normalizer); }
  void operator()(dbt_detector* detector) const { dbt_detector_free(detector); }
  void operator()(dbt_triager* triager) const { dbt_triager_free(triager); }
  void operator()(dbt_pair_counter* counter) const { dbt_pair_counter_free(counter); }
};
template <class object>
using owned = std::unique_ptr<object, library_deleter>;

inline owned<dbt_table> parse_table(const std::string& file, dbt_status* status = nullptr,
                                    dbt_failure* failure = nullptr) {
  dbt_table* table = nullptr;
  dbt_status got = dbt_table_parse(file.data(), file.size(), &table, failure);
  if (status != nullptr) *status = got;
  return owned<dbt_table>(table);
}

// The entries as loaded; empty when one cannot be read.
inline std::vector<model_entry> entries_of(const dbt_table* table) {
  std::vector<model_entry> entries;
  for (size_t number = 1; number <= dbt_table_entry_count(table); ++number) {
    dbt_entry entry;
    if (dbt_table_entry(table, number, &entry) != DBT_OK) return {};
    entries.push_back(
        {std::string(reinterpret_cast<const char*>(entry.variant), entry.variant_size),
         std::string(reinterpret_cast<const char*>(entry.standard), entry.standard_size)});
  }
  return entries;
}

struct normalized {
  std::string output;
  std::string progress;
  std::vector<int64_t> hits;
  std::string log;
  int64_t byte_count = 0;
  dbt_status status = DBT_OK;        // the first status that was not DBT_OK
  bool within_room = true;           // no call wrote more than its room
  std::vector<size_t> output_after;  // the output's length after each feed
};

// Feeds the pieces between `cuts` (ascending positions; one position twice
// feeds an empty piece), each into storage of exactly the room the header
// asks for, so that AddressSanitizer sees any byte written past it, and
// finishes. `in_place`: each piece is fed from a copy whose own memory is
// the output, starting at the piece, or a byte before it while a lead byte
// is held back.
inline normalized normalize_in_pieces(dbt_normalizer* normalizer, size_t entries,
                                      const std::string& input, const std::vector<size_t>& cuts,
                                      bool in_place = false) {
  normalized result;
  dbt_normalizer_reset(normalizer);
  auto call = [&](size_t size, size_t room, auto&& feed_or_finish) {
    auto out = std::make_unique<char[]>(room);
    auto lines = std::make_unique<char[]>(DBT_PROGRESS_ROOM(size));
    dbt_buffer output{out.get(), room, 0};
    dbt_buffer progress{lines.get(), DBT_PROGRESS_ROOM(size), 0};
    dbt_status status = feed_or_finish(&output, &progress);
    if (result.status == DBT_OK) result.status = status;
    if (output.used > output.room || progress.used > progress.room) {
      result.within_room = false;
      return;
    }
    result.output.append(static_cast<const char*>(output.data), output.used);
    result.progress.append(lines.get(), progress.used);
  };
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    size_t to = i < cuts.size() ? cuts[i] : input.size();
    const size_t size = to - from;
    const size_t room = dbt_normalizer_output_room(normalizer, size);
    call(size, room, [&](dbt_buffer* output, dbt_buffer* progress) {
      if (!in_place)
        return dbt_normalizer_feed(normalizer, input.data() + from, size, output, progress);
      char* piece = static_cast<char*>(output->data) + (room - size);
      std::memcpy(piece, input.data() + from, size);
      return dbt_normalizer_feed(normalizer, piece, size, output, progress);
    });
    result.output_after.push_back(result.output.size());
    from = to;
  }
  call(0, 2, [&](dbt_buffer* output, dbt_buffer* progress) {
    return dbt_normalizer_finish(normalizer, output, progress);
  });
  // The counts: as many hits as the table has entries, and none past them;
  // otherwise no hits and a byte count of -1, which no test expects.
  dbt_normalization counts{sizeof counts};
  if (dbt_normalizer_result(normalizer, &counts) == DBT_OK && counts.size == sizeof counts &&
      counts.entry_count == entries &&
      std::all_of(counts.hits + entries, std::end(counts.hits), [](int64_t n) { return n == 0; })) {
    result.hits.assign(counts.hits, counts.hits + entries);
    result.byte_count = counts.byte_count;
  } else {
    result.byte_count = -1;
  }
  result.log.resize(DBT_LOG_ROOM);
  result.log.resize(dbt_normalizer_log(normalizer, result.log.data(), result.log.size()));
  return result;
}

// Feeds the pieces between `cuts` to a detector made new; the status of the
// first feed that failed, or of the result.
inline dbt_status detect_in_pieces(dbt_detector* detector, const std::string& input,
                                   const std::vector<size_t>& cuts, dbt_detection& result) {
  dbt_detector_reset(detector);
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    size_t to = i < cuts.size() ? cuts[i] : input.size();
    dbt_status status = dbt_detector_feed(detector, input.data() + from, to - from);
    if (status != DBT_OK) return status;
    from = to;
  }
  return dbt_detector_result(detector, &result);
}

// The output a normalizer has given once the first k of the input's bytes
// are fed, for each k from 0 to the input's size: the steps done within
// them, less a lead byte that ends the input, which waits for the end.
inline std::vector<size_t> streamed_outputs(const model_normalization& model, size_t size) {
  std::vector<size_t> due(size + 1, 0);
  size_t step = 0;
  size_t written = 0;
  for (size_t fed = 0; fed <= size; ++fed) {
    while (step < model.step_ends.size() && model.step_ends[step].first <= fed) {
      if (fed == size && model.lone_lead_byte && step + 1 == model.step_ends.size()) break;
      written = model.step_ends[step++].second;
    }
    due[fed] = written;
  }
  return due;
}

}  // namespace test_support
