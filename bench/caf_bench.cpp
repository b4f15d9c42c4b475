// The CAF handler on generated files in an in-memory file: inspection as the
// 'info' chunk grows, and one field edit as the audio behind the chunk grows
// (the whole tail moves when the chunk changes length).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/handler_rounds.h"
#include "platform/bytes/cursor.h"

namespace {

using namespace olnar::brelwick;

std::string chunk(std::string_view id, std::string_view body) {
  std::string out(id);
  olnar::bytes::append_u64be(out, body.size());
  out += body;
  return out;
}

// A mono 16-bit PCM file with `entries` info entries and `audio` bytes.
std::string caf_file(int entries, std::size_t audio) {
  std::string desc;
  olnar::bytes::append_u64be(desc, 0x40E5888000000000u);  // 44,100.0
  desc += "lpcm";
  for (std::uint32_t v : {0u, 2u, 1u, 1u, 16u}) olnar::bytes::append_u32be(desc, v);
  std::string info;
  olnar::bytes::append_u32be(info, static_cast<std::uint32_t>(entries));
  for (int i = 0; i < entries; ++i) {
    info += i == 0 ? std::string("title") : "KEY" + std::to_string(i);
    info += '\0';
    info += "value " + std::to_string(i) + ",more";
    info += '\0';
  }
  return std::string("caff\0\1\0\0", 8) + chunk("desc", desc) + chunk("info", info) +
         chunk("data", std::string(4 + audio, '\x55'));
}

void BM_CafInspect(benchmark::State& state) {
  olnar::bench::inspection_rounds(state, caf_file(static_cast<int>(state.range(0)), 4096),
                                  &inspect_or_edit_caf);
}
BENCHMARK(BM_CafInspect)->Arg(16)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond);

// The title alternates between two lengths, so the audio moves every round.
void BM_CafEditMovesAudio(benchmark::State& state) {
  const std::size_t mib = static_cast<std::size_t>(state.range(0));
  olnar::bench::title_edit_rounds(state, caf_file(16, mib * 1048576), &inspect_or_edit_caf);
}
BENCHMARK(BM_CafEditMovesAudio)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
