// Microbenchmarks of the hot paths: the pass of b5_norm with its table
// lookups, the detector's scan, and write_real. Each works on bytes in
// memory, through a host that makes no system call.
#include <benchmark/benchmark.h>

#include <memory>
#include <span>
#include <string>

#include "benchmarks/memory_host.h"
#include "benchmarks/texts.h"
#include "common/byte_file.h"
#include "common/frame.h"
#include "detect/scan.h"
#include "detect/write_real.h"
#include "normalize/conversion.h"
#include "normalize/variant_table.h"

namespace {

constexpr size_t text_size = 8 << 20;

common::byte_file input;
common::byte_file output;

void pass(benchmark::State& state, const std::string& text, bool with_table) {
  bench::start_on_memory(text);
  auto table = std::make_unique<normalize::variant_table>();
  normalize::clear_table(*table);
  if (with_table) {
    for (const std::string& line : bench::table_lines())
      normalize::add_entry(*table, line);
  }
  int64_t hits = 0;
  for (auto _ : state) {
    common::bind_name(input, "in");
    common::open_read(input);
    common::bind_name(output, "out");
    common::create_file(output);
    normalize::pass_counts counts = normalize::convert(input, output, *table);
    common::close_file(output);
    common::close_file(input);
    benchmark::DoNotOptimize(counts);
  }
  for (int n = 0; n < table->entry_count; ++n)
    hits += table->entries[n].hit_count;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["hits/run"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void pass_big5(benchmark::State& state) {
  static const std::string text = bench::big5_text(text_size);
  pass(state, text, true);
}
BENCHMARK(pass_big5)->Unit(benchmark::kMillisecond);

void pass_big5_no_table(benchmark::State& state) {
  static const std::string text = bench::big5_text(text_size);
  pass(state, text, false);
}
BENCHMARK(pass_big5_no_table)->Unit(benchmark::kMillisecond);

void pass_ascii(benchmark::State& state) {
  static const std::string text = bench::ascii_text(text_size);
  pass(state, text, true);
}
BENCHMARK(pass_ascii)->Unit(benchmark::kMillisecond);

void scan(benchmark::State& state, const std::string& text) {
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  int64_t scanned = 0;
  for (auto _ : state) {
    detect::detect_counts counts = detect::scan_bytes(bytes);
    scanned += counts.total_bytes;
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(scanned);
}

// The whole text: the pairs are too few to stop the scan.
void scan_ascii(benchmark::State& state) {
  static const std::string text = bench::ascii_text(text_size);
  scan(state, text);
}
BENCHMARK(scan_ascii)->Unit(benchmark::kMillisecond);

// Stops at the count limit after a few thousand pairs.
void scan_big5(benchmark::State& state) {
  static const std::string text = bench::big5_text(text_size);
  scan(state, text);
}
BENCHMARK(scan_big5)->Unit(benchmark::kMicrosecond);

// The three numbers of a report line, as a statement of their own each.
void write_real(benchmark::State& state) {
  bench::start_on_memory("");
  const double values[] = {0.4854, 0.92421875, 0.03125, 1.0, 0.0, 0.32251};
  for (auto _ : state) {
    for (double value : values)
      detect::write_real(common::console_output, value, 8, 4);
    common::end_write(common::console_output);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(values)));
}
BENCHMARK(write_real);

}  // namespace

BENCHMARK_MAIN();
