// Microbenchmarks of the decoder: decode/TEXT/PATH, BIG5 text as cp950, GB
// text as gb18030 and ASCII text, on each byte path, fed in pieces of 1 MiB
// into one output buffer, as a file is decoded; on the first 8 MiB of the
// benchmark's inputs where DBT_BENCH_INPUTS names their directory, or on
// the texts made here.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "benchmarks/micro/texts.h"
#include "core/byte_runs.h"
#include "core/decode/decoder.h"

namespace micro = benchmarks::micro;

namespace {

constexpr size_t piece = 1 << 20;

void decode_text(benchmark::State& state, const std::string& text, decode::mapping map) {
  decode::decoder_state decoder;
  decode::start_decoding(decoder, map, decode::error_mode::strict);
  std::vector<uint8_t> out(decode::output_room(decoder, piece) + 8);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int64_t written = 0;
  for (auto _ : state) {
    decode::start_decoding(decoder, map, decode::error_mode::strict);
    for (size_t at = 0; at < text.size(); at += piece) {
      const size_t size = std::min(piece, text.size() - at);
      written +=
          static_cast<int64_t>(decode::decode_piece(decoder, {bytes + at, size}, false, out));
      benchmark::DoNotOptimize(out.data());
    }
    decode::decode_piece(decoder, {}, true, out);
    if (decoder.failed) state.SkipWithError("the text does not decode");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["out/in"] =
      static_cast<double>(written) / static_cast<double>(state.iterations() * text.size());
}

const struct registered {
  registered() {
    static const micro::pass_inputs inputs =
        micro::pass_inputs_from(std::getenv("DBT_BENCH_INPUTS"));
    struct text {
      const char* name;
      const std::string* bytes;
      decode::mapping map;
    };
    const text texts[] = {{"big5", &inputs.big5, decode::mapping::cp950},
                          {"gb", &inputs.gb, decode::mapping::gb18030},
                          {"ascii", &inputs.ascii, decode::mapping::cp950}};
    for (const text& one : texts) {
      for (core::byte_path path : core::byte_paths()) {
        const std::string title =
            std::string("decode/") + one.name + "/" + std::string(core::byte_path_name(path));
        benchmark::RegisterBenchmark(title.c_str(), [one, path](benchmark::State& state) {
          core::use_byte_path(path);
          decode_text(state, *one.bytes, one.map);
          core::use_byte_path(core::byte_paths().back());
        })->Unit(benchmark::kMillisecond);
      }
    }
  }
} registration;

}  // namespace
