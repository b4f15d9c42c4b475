// Throughput of UTF-8 validation and lossy decoding (ASCII-only, mixed
// scripts, and text with scattered invalid bytes), White_Space splitting,
// and base64 in both directions.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "platform/base64/base64.h"
#include "platform/text/text.h"

namespace {

// A floor, not an exact size: make_text stops after the piece that reaches 4,194,304 bytes, so the
// benchmarks count the real string length.
constexpr std::size_t kTextBytes = 4 << 20;

// The values pass through Arg() as integers and are cast back from state.range(0).
enum Mix { kAscii, kMixed, kDamaged };

// The fixed seed makes each call with the same mix return the same text, so runs stay comparable.
std::string make_text(Mix mix) {
  // The two ASCII-only pieces must stay first: kAscii draws with rng() % 2, the other mixes from
  // the whole table.
  static const char* const pieces[] = {"Bon Jovi - ", "Livin' On A Prayer ", "caf\xC3\xA9 ",
                                       "\xE6\x97\xA5\xE6\x9C\xAC ", "\xF0\x9F\x8E\xA4 ",
                                       "\xD0\x9C\xD0\xB8\xD1\x80 "};
  std::mt19937 rng(1);
  std::string s;
  while (s.size() < kTextBytes) {
    s += mix == kAscii ? pieces[rng() % 2] : pieces[rng() % std::size(pieces)];
    // After about one piece in 64 comes a stray byte from 0x80 to 0xFF. Pieces end in a space and
    // never start with a continuation byte, so it cannot complete a valid sequence.
    if (mix == kDamaged && rng() % 64 == 0) s += static_cast<char>(0x80 + rng() % 0x80);
  }
  return s;
}

void BM_Validate(benchmark::State& state) {
  const std::string s = make_text(static_cast<Mix>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(olnar::text::validate_utf8(s));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
// Damaged text is left out: validation stops at the first error.
BENCHMARK(BM_Validate)->Arg(kAscii)->Arg(kMixed);

void BM_DecodeLossy(benchmark::State& state) {
  const std::string s = make_text(static_cast<Mix>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(olnar::text::decode_utf8_lossy(s));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_DecodeLossy)->Arg(kAscii)->Arg(kMixed)->Arg(kDamaged);

void BM_SplitWhiteSpace(benchmark::State& state) {
  const std::string s = make_text(kMixed);
  for (auto _ : state) benchmark::DoNotOptimize(olnar::text::split_white_space(s));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_SplitWhiteSpace);

// Base64 takes arbitrary bytes, so the damaged mix serves as input here.
void BM_Base64Encode(benchmark::State& state) {
  const std::string s = make_text(kDamaged);
  for (auto _ : state) benchmark::DoNotOptimize(olnar::base64::encode(s));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Base64Encode);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = olnar::base64::encode(make_text(kDamaged));
  for (auto _ : state) benchmark::DoNotOptimize(olnar::base64::decode(text));
  // Counts encoded characters, about four for every three bytes decoded, so this rate is not
  // directly comparable with the encoder's.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode);

}  // namespace

BENCHMARK_MAIN();
