// Microbenchmarks of the hot paths: the pass of b5_norm with its table
// lookups, over memory and over byte files (on each byte path, and on the
// benchmark's own inputs where DBT_BENCH_INPUTS names their directory), the
// detector's scan, and write_real. Each works on bytes in memory; what needs
// files or the console has a host that makes no system call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "benchmarks/micro/memory_host.h"
#include "benchmarks/micro/texts.h"
#include "core/byte_runs.h"
#include "core/detect/scan.h"
#include "core/normalize/pass.h"
#include "core/normalize/variant_table.h"
#include "core/triage/decision.h"
#include "core/triage/scan.h"
#include "programs/b5_norm/file_pass.h"
#include "programs/enc_detect/write_real.h"
#include "runtime/byte_file.h"
#include "runtime/frame.h"
#include "tests/support/memory_normalization.h"

namespace micro = benchmarks::micro;

namespace {

constexpr size_t text_size = 8 << 20;

runtime::byte_file input;
runtime::byte_file output;

std::unique_ptr<normalize::variant_table> table_of(const std::vector<std::string>& lines) {
  auto table = std::make_unique<normalize::variant_table>();
  normalize::clear_table(*table);
  for (const std::string& line : lines)
    normalize::add_entry(*table, line);
  return table;
}

std::unique_ptr<normalize::variant_table> make_table(bool with_table) {
  return table_of(with_table ? micro::table_lines() : std::vector<std::string>());
}

void report(benchmark::State& state, const std::string& text, const normalize::variant_table& table,
            const normalize::hit_counts& entry_hits) {
  int64_t hits = 0;
  for (int n = 0; n < table.entry_count; ++n)
    hits += entry_hits.hit_count[n];
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["hits/run"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  state.counters["ns/byte"] = benchmark::Counter(
      static_cast<double>(text.size()) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The pass over memory: the normalization pass alone, with the progress lines
// kept as text.
void pass(benchmark::State& state, const std::string& text, bool with_table,
          bool portable = false) {
  core::use_byte_path(portable ? core::byte_path::portable : core::byte_paths().back());
  auto table = make_table(with_table);
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  test_support::memory_normalization result;
  normalize::hit_counts hits{};
  for (auto _ : state) {
    test_support::normalize_bytes(bytes, *table, hits, result);
    benchmark::DoNotOptimize(result.output.data());
  }
  report(state, text, *table, hits);
  core::use_byte_path(core::byte_paths().back());
}

void pass_big5(benchmark::State& state) {
  static const std::string text = micro::big5_text(text_size);
  pass(state, text, true);
}
BENCHMARK(pass_big5)->Unit(benchmark::kMillisecond);

void pass_big5_no_table(benchmark::State& state) {
  static const std::string text = micro::big5_text(text_size);
  pass(state, text, false);
}
BENCHMARK(pass_big5_no_table)->Unit(benchmark::kMillisecond);

void pass_big5_portable(benchmark::State& state) {
  static const std::string text = micro::big5_text(text_size);
  pass(state, text, true, true);
}
BENCHMARK(pass_big5_portable)->Unit(benchmark::kMillisecond);

void pass_ascii(benchmark::State& state) {
  static const std::string text = micro::ascii_text(text_size);
  pass(state, text, true);
}
BENCHMARK(pass_ascii)->Unit(benchmark::kMillisecond);

// The pass over byte files, through a host that makes no system call: the
// core with the files' buffers and the progress lines formatted.
void pass_over_byte_files(benchmark::State& state, const std::string& text,
                          const std::vector<std::string>& table_lines) {
  micro::start_on_memory(text);
  auto table = table_of(table_lines);
  normalize::hit_counts hits{};
  for (auto _ : state) {
    runtime::bind_name(input, "in");
    runtime::open_read(input);
    runtime::bind_name(output, "out");
    runtime::create_file(output);
    normalize::pass_counts counts = b5_norm::normalize_files(input, output, *table, hits);
    runtime::close_file(output);
    runtime::close_file(input);
    benchmark::DoNotOptimize(counts);
  }
  report(state, text, *table, hits);
}

void pass_big5_byte_files(benchmark::State& state) {
  static const std::string text = micro::big5_text(text_size);
  pass_over_byte_files(state, text, micro::table_lines());
}
BENCHMARK(pass_big5_byte_files)->Unit(benchmark::kMillisecond);

// pass_byte_files/TEXT/PATH: the pass over byte files on each byte path, on
// BIG5, GB and ASCII text: the first 8 MiB of the benchmark's inputs with its
// table, or the texts made here with theirs.
void register_pass_on_each_path() {
  static const micro::pass_inputs inputs = micro::pass_inputs_from(std::getenv("DBT_BENCH_INPUTS"));
  const std::pair<const char*, const std::string*> texts[] = {
      {"big5", &inputs.big5}, {"gb", &inputs.gb}, {"ascii", &inputs.ascii}};
  for (const auto& [name, text] : texts) {
    for (core::byte_path path : core::byte_paths()) {
      std::string title =
          std::string("pass_byte_files/") + name + "/" + std::string(core::byte_path_name(path));
      benchmark::RegisterBenchmark(title.c_str(), [text, path](benchmark::State& state) {
        core::use_byte_path(path);
        pass_over_byte_files(state, *text, inputs.table);
        core::use_byte_path(core::byte_paths().back());
      })->Unit(benchmark::kMillisecond);
    }
  }
}

void scan(benchmark::State& state, const std::string& text) {
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  int64_t scanned = 0;
  runtime::frame_checks checks;
  for (auto _ : state) {
    detect::detect_counts counts;
    detect::scan_bytes(bytes, counts, checks);
    scanned += counts.total_bytes;
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(scanned);
}

// The whole text: the pairs are too few to stop the scan.
void scan_ascii(benchmark::State& state) {
  static const std::string text = micro::ascii_text(text_size);
  scan(state, text);
}
BENCHMARK(scan_ascii)->Unit(benchmark::kMillisecond);

// Stops at the count limit after a few thousand pairs.
void scan_big5(benchmark::State& state) {
  static const std::string text = micro::big5_text(text_size);
  scan(state, text);
}
BENCHMARK(scan_big5)->Unit(benchmark::kMicrosecond);

// The triage scan over every byte of a text, in pieces of 1 MiB as a file
// is read.
void triage_scan(benchmark::State& state, const std::string& text) {
  triage::scan_state scan;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (auto _ : state) {
    triage::start_scan(scan);
    for (size_t at = 0; at < text.size(); at += 1 << 20)
      triage::scan_piece(scan, {bytes + at, std::min<size_t>(1 << 20, text.size() - at)});
    triage::scan_counts counts = triage::counts_so_far(scan);
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void triage_big5(benchmark::State& state) {
  static const std::string text = micro::big5_text(text_size);
  triage_scan(state, text);
}
BENCHMARK(triage_big5)->Unit(benchmark::kMillisecond);

void triage_gb(benchmark::State& state) {
  static const std::string text = micro::gb_text(text_size);
  triage_scan(state, text);
}
BENCHMARK(triage_gb)->Unit(benchmark::kMillisecond);

void triage_utf8(benchmark::State& state) {
  static const std::string text = micro::utf8_text(text_size);
  triage_scan(state, text);
}
BENCHMARK(triage_utf8)->Unit(benchmark::kMillisecond);

void triage_ascii(benchmark::State& state) {
  static const std::string text = micro::ascii_text(text_size);
  triage_scan(state, text);
}
BENCHMARK(triage_ascii)->Unit(benchmark::kMillisecond);

// The triage of many small files, as a batch has them: each piece of 2 KiB
// of BIG5 text scanned and decided on its own.
void triage_small_files(benchmark::State& state) {
  static const std::string text = micro::big5_text(text_size);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  constexpr size_t piece = 2048;
  triage::scan_state scan;
  for (auto _ : state) {
    for (size_t at = 0; at + piece <= text.size(); at += piece) {
      triage::start_scan(scan);
      triage::scan_piece(scan, {bytes + at, piece});
      const triage::decision decision =
          triage::decide(triage::counts_so_far(scan), detect::verdict::big5);
      benchmark::DoNotOptimize(decision);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size() / piece));
}
BENCHMARK(triage_small_files)->Unit(benchmark::kMillisecond);

// triage/TEXT/PATH: the triage scan on each byte path, on BIG5, GB, UTF-8
// and ASCII text.
void register_triage_on_each_path() {
  static const std::string texts[] = {micro::big5_text(text_size), micro::gb_text(text_size),
                                      micro::utf8_text(text_size), micro::ascii_text(text_size)};
  const char* names[] = {"big5", "gb", "utf8", "ascii"};
  for (size_t k = 0; k < std::size(texts); ++k) {
    for (core::byte_path path : core::byte_paths()) {
      std::string title =
          std::string("triage/") + names[k] + "/" + std::string(core::byte_path_name(path));
      const std::string* text = &texts[k];
      benchmark::RegisterBenchmark(title.c_str(), [text, path](benchmark::State& state) {
        core::use_byte_path(path);
        triage_scan(state, *text);
        core::use_byte_path(core::byte_paths().back());
      })->Unit(benchmark::kMillisecond);
    }
  }
}

// The three numbers of a report line, as a statement of their own each.
void write_real(benchmark::State& state) {
  micro::start_on_memory("");
  const double values[] = {0.4854, 0.92421875, 0.03125, 1.0, 0.0, 0.32251};
  for (auto _ : state) {
    for (double value : values)
      enc_detect::write_real(runtime::console_output, value, 8, 4);
    runtime::end_write(runtime::console_output);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(values)));
}
BENCHMARK(write_real);

}  // namespace

int main(int argc, char** argv) {
  register_pass_on_each_path();
  register_triage_on_each_path();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
