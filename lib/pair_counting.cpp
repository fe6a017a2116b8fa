// Pair counts of texts fed in pieces, for making tables.
#include <new>

#include "core/normalize/pair_counts.h"
#include "lib/double_byte.h"
#include "lib/grown_results.h"

// Wraps the core's tally so that C callers hold only a pointer to it.
struct dbt_pair_counter {
  normalize::pair_tally tally;
};

static_assert(sizeof(normalize::pair_tally::count) / sizeof(uint64_t) == DBT_PAIR_COUNTS);

extern "C" {

dbt_pair_counter* dbt_pair_counter_new(void) {
  // Plain `new` is not relied on to clear the counts: start_tally sets the first state, as it does
  // for a reset. Without memory the caller gets nullptr.
  auto* counter = new (std::nothrow) dbt_pair_counter;
  if (counter != nullptr) normalize::start_tally(counter->tally);
  return counter;
}

void dbt_pair_counter_free(dbt_pair_counter* counter) {
  delete counter;
}

void dbt_pair_counter_reset(dbt_pair_counter* counter) {
  if (counter != nullptr) normalize::start_tally(counter->tally);
}

dbt_status dbt_pair_counter_feed(dbt_pair_counter* counter, const void* data, size_t size) {
  if (counter == nullptr || (data == nullptr && size > 0)) return DBT_BAD_ARGUMENT;
  normalize::tally_pairs(counter->tally, {static_cast<const uint8_t*>(data), size});
  return DBT_OK;
}

// Ends one text without starting the tally anew, which is left to new and reset.
dbt_status dbt_pair_counter_end_text(dbt_pair_counter* counter) {
  if (counter == nullptr) return DBT_BAD_ARGUMENT;
  normalize::end_tally(counter->tally);
  return DBT_OK;
}

dbt_status dbt_pair_counter_result(const dbt_pair_counter* counter, dbt_pair_tally* result) {
  if (counter == nullptr || !library::takes_result(result)) return DBT_BAD_ARGUMENT;
  dbt_pair_tally filled{};
  // The counts are assigned as a pointer into the counter, not copied: they stay readable only
  // while the counter lives, and later feeds and resets show through them.
  filled.byte_count = counter->tally.byte_count;
  filled.pair_count = counter->tally.pair_count;
  filled.counts = counter->tally.count;
  library::give_result(filled, result);
  return DBT_OK;
}

}  // extern "C"
