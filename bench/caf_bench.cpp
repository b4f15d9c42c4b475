// The CAF handler on generated files in an in-memory file: inspection as the
// 'info' chunk grows, and one field edit as the audio behind the chunk grows
// (the whole tail moves when the chunk changes length).
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/bytes/cursor.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/lib/file_stream.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"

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

int memory_file(const std::string& bytes) {
  int fd = memfd_create("caf", MFD_CLOEXEC);
  if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  return fd;
}

void BM_CafInspect(benchmark::State& state) {
  const int fd = memory_file(caf_file(static_cast<int>(state.range(0)), 4096));
  FileStreamContext ctx{fd, false};
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    auto report = inspect_or_edit_caf(CallerStream{&file_stream_callback, &ctx, false}, nullptr);
    if (!report) state.SkipWithError(report.error().c_str());
    benchmark::DoNotOptimize(report);
  }
  ::close(fd);
}
BENCHMARK(BM_CafInspect)->Arg(16)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond);

// The title alternates between two lengths, so the audio moves every round.
void BM_CafEditMovesAudio(benchmark::State& state) {
  const std::size_t mib = static_cast<std::size_t>(state.range(0));
  const int fd = memory_file(caf_file(16, mib * 1048576));
  FileStreamContext ctx{fd, true};
  const auto longer = olnar::json::parse(R"({"title":"a longer title"})");
  const auto shorter = olnar::json::parse(R"({"title":"short"})");
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    const olnar::json::JsonValue* edits = flip ? &*longer : &*shorter;
    ::lseek(fd, 0, SEEK_SET);
    auto report = inspect_or_edit_caf(CallerStream{&file_stream_callback, &ctx, true}, edits);
    if (!report) state.SkipWithError(report.error().c_str());
  }
  ::close(fd);
}
BENCHMARK(BM_CafEditMovesAudio)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
