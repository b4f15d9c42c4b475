// The ID3v2 model's inspection at three tag sizes (4k, 16k and 64k frames),
// so its growth shows: the whole-tag report over user texts and text frames,
// one text frame of many values, and the legacy review of a 2.2 tag.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "tools/olnar-brelwick/src/media/id3.h"
#include "tools/olnar-brelwick/src/rich/legacy_report.h"
#include "tools/olnar-brelwick/src/rich/report.h"

namespace {

using namespace olnar::brelwick;

// Splits the low 28 bits into four 7-bit groups, highest first, leaving each byte's top bit clear.
// 300 is 2 * 128 + 44, so it becomes 00 00 02 2C. Bits above the 28th are dropped.
std::string syncsafe(std::uint32_t v) {
  return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F),
          static_cast<char>((v >> 7) & 0x7F), static_cast<char>(v & 0x7F)};
}

// The version is a byte value (4 or 2), not a digit. Two zero bytes for revision and flags follow
// it, and the size counts the body without this ten-byte header.
std::string tag(char version, const std::string& body) {
  return std::string("ID3") + version + std::string(2, '\0') +
         syncsafe(static_cast<std::uint32_t>(body.size())) + body;
}

// Alternating user texts and artist frames.
std::string many_frames(int n) {
  std::string body;
  for (int i = 0; i < n; ++i) {
    // The explicit length 20 keeps the embedded zero: encoding byte, 16 letters, separator, "SF".
    // The artist literal is split because "A" would otherwise be read as part of the hex escape.
    const std::string text = i % 2 ? std::string("\x03KARAOKE_PROVIDER\0SF", 20)
                                   : std::string("\x03" "Artist") + std::to_string(i);
    body += (i % 2 ? "TXXX" : "TPE1") + syncsafe(static_cast<std::uint32_t>(text.size())) +
            std::string(2, '\0') + text;
  }
  return tag(4, body);
}

void BM_RichReportFrames(benchmark::State& state) {
  // Built and parsed once, outside the loop, so only the report is timed.
  auto parsed = parse_id3_tag(many_frames(static_cast<int>(state.range(0))));
  if (!parsed) state.SkipWithError(parsed.error().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(build_rich_report(*parsed));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RichReportFrames)->Arg(4096)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_RichReportValues(benchmark::State& state) {
  std::string text(1, '\x03');
  // Zero bytes separate the values, with none before the first: n values give 1 + 1 + 2(n - 1) =
  // 2n bytes, so 4096 values make a text of 8192.
  for (std::int64_t i = 0; i < state.range(0); ++i) text += i ? std::string("\0v", 2) : "v";
  const std::string body = "TIT2" + syncsafe(static_cast<std::uint32_t>(text.size())) +
                           std::string(2, '\0') + text;
  auto parsed = parse_id3_tag(tag(4, body));
  if (!parsed) state.SkipWithError(parsed.error().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(build_rich_report(*parsed));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RichReportValues)->Arg(4096)->Arg(16384)->Arg(65537)->Unit(benchmark::kMillisecond);

void BM_LegacyReport(benchmark::State& state) {
  std::string body;
  // A 2.2 frame has a three-letter id, a three-byte size and no flags. Size 5 covers the encoding
  // byte and "Name", hence 3 + 3 + 5 = 11 bytes.
  for (std::int64_t i = 0; i < state.range(0); ++i) body += std::string("TP1\0\0\x05\0Name", 11);
  const std::string bytes = tag(2, body);
  // This report takes the raw bytes rather than a parsed tag, so any reading it does is timed too.
  for (auto _ : state) benchmark::DoNotOptimize(build_legacy_report(bytes));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LegacyReport)->Arg(4096)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
