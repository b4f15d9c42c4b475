// The tag library's shared core: the ID3v2 reader the provider probe runs on
// every song, the picture header check, a picture's JSON object as text and
// as a tree, and the span writer over an in-memory stream, each at three
// sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/base64/base64.h"
#include "platform/json/text_writer.h"
#include "tests/tools/olnar-brelwick/memory_stream.h"
#include "tools/olnar-brelwick/src/lib/span_writer.h"
#include "tools/olnar-brelwick/src/lib/stream.h"
#include "tools/olnar-brelwick/src/lib/validators.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace {

using namespace olnar::brelwick;

std::string syncsafe(std::uint32_t v) {
  return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F),
          static_cast<char>((v >> 7) & 0x7F), static_cast<char>(v & 0x7F)};
}

std::string frame(std::string_view id, std::string_view body) {
  return std::string(id) + syncsafe(static_cast<std::uint32_t>(body.size())) +
         std::string(2, '\0') + std::string(body);
}

// A v2.4 tag with the basic fields, `extra` user texts and 1 KiB of padding.
std::string make_tag(int extra) {
  std::string frames = frame("TIT2", "\x03Some Song Title") + frame("TPE1", "\x03Some Artist") +
                       frame("TALB", "\x03" "An Album") + frame("TDRC", "\x03" "2020") +
                       frame("TRCK", "\x03" "7/12") + frame("TCON", "\x03Karaoke") +
                       frame("COMM", std::string("\x03" "eng\0A comment", 15));
  for (int i = 0; i < extra; ++i)
    frames += frame("TXXX", std::string("\x03KARAOKE_PROVIDER\0SF", 20));
  frames += std::string(1024, '\0');
  return "ID3\x04" + std::string(2, '\0') + syncsafe(static_cast<std::uint32_t>(frames.size())) +
         frames;
}

void BM_ParseId3Tag(benchmark::State& state) {
  const std::string tag = make_tag(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto t = parse_id3_tag(tag);
    for (const Id3Frame& f : t->frames)
      if (f.id == "TXXX") benchmark::DoNotOptimize(decode_txxx_frame(f));
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tag.size()));
}
BENCHMARK(BM_ParseId3Tag)->Arg(1)->Arg(100)->Arg(10000);

void BM_DecodeUtf16Values(benchmark::State& state) {
  std::string text = "\xFF\xFE";
  for (int i = 0; i < state.range(0); ++i) text += std::string("v\0a\0l\0\0\0", 8);
  for (auto _ : state) benchmark::DoNotOptimize(decode_id3_value_list(text, kId3Utf16));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeUtf16Values)->Arg(1)->Arg(100)->Arg(10000);

void BM_CheckJpeg(benchmark::State& state) {
  // SOI, `range` APPn segments of 64 KiB, then the frame header.
  std::string jpeg = "\xFF\xD8";
  for (int i = 0; i < state.range(0); ++i)
    jpeg += "\xFF\xE1\xFF\xFF" + std::string(0xFFFD, 'x');
  jpeg += std::string("\xFF\xC0\x00\x11\x08\x01\x00\x01\x00\x03\x01\x22\x00", 13) +
          std::string(6, '\x11');
  for (auto _ : state) benchmark::DoNotOptimize(check_picture_image(jpeg, "image/jpeg"));
}
BENCHMARK(BM_CheckJpeg)->Arg(0)->Arg(8)->Arg(120);

// A picture of `range` KiB as a report writes it (text, encoded in place)
// and as an edit compares it (a tree).
std::string picture_bytes(benchmark::State& state) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02", 24);
  png.resize(static_cast<std::size_t>(state.range(0)) << 10 | png.size(), 'p');
  return png;
}

void BM_PictureJsonText(benchmark::State& state) {
  const std::string png = picture_bytes(state);
  for (auto _ : state) {
    std::string out;
    out.reserve(olnar::base64::encoded_size(png.size()) + 128);  // as a report does
    {
      olnar::json::TextWriter w(out);
      picture_to_json(w, "image/png", 3, "Cover", png, 0);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * png.size()));
}
BENCHMARK(BM_PictureJsonText)->Arg(0)->Arg(64)->Arg(4096);

void BM_PictureJsonTree(benchmark::State& state) {
  const std::string png = picture_bytes(state);
  for (auto _ : state) benchmark::DoNotOptimize(picture_to_json("image/png", 3, "Cover", png, 0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * png.size()));
}
BENCHMARK(BM_PictureJsonTree)->Arg(0)->Arg(64)->Arg(4096);

// Grows then shrinks a 4 KiB span at the start of a stream of `range` MiB,
// so the whole tail moves twice per iteration.
void BM_ReplaceStreamSpan(benchmark::State& state) {
  testing::MemoryStream m{std::string(static_cast<std::size_t>(state.range(0)) << 20, 'a'), true};
  const CallerStream s = m.stream();
  const std::string small(4096, 's'), large(8192, 'L');
  for (auto _ : state) {
    if (!replace_stream_span(s, 0, small.size(), large)) state.SkipWithError("grow");
    if (!replace_stream_span(s, 0, large.size(), small)) state.SkipWithError("shrink");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * m.bytes.size()));
}
BENCHMARK(BM_ReplaceStreamSpan)->Arg(1)->Arg(16)->Arg(128);

}  // namespace

BENCHMARK_MAIN();
