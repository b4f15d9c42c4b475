// One title edit that grows the ID3 tag of large generated DSF and DSDIFF
// files on disk, beside `cp` of the same file in the same run. The DSF tag
// lies behind the audio, so only the tag and two header words change; the
// DSDIFF file holds its ID3 chunk in front of the sound, so every edit moves
// the whole sound data. Peak memory (maxrss) is reported per benchmark and
// should not follow the file size.
//
//   build/bench/bench/dsd_edit_bench [--benchmark_filter=...]
// Files are made in $TMPDIR (default /tmp) and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/bytes/cursor.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/lib/file_stream.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace {

using namespace olnar::brelwick;
namespace bytes = olnar::bytes;

constexpr std::uint64_t kMiB = 1048576;

std::string temp_path(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/olnar-dsd-bench-" +
         std::to_string(::getpid()) + "-" + name;
}

std::string id3_title_tag(std::string_view title) {
  std::string frame = "TIT2";
  bytes::append_u32be(frame, static_cast<std::uint32_t>(title.size() + 1));  // below 128: syncsafe too
  frame += std::string("\0\0\x03", 3);
  frame += title;
  std::string tag("ID3\x04\0\0\0\0\0", 9);
  tag.push_back(static_cast<char>(frame.size()));
  return tag + frame;
}

// Writes `head`, then `audio` bytes of DSD silence in 1 MiB pieces, then
// `tail`, so that making the file costs no memory of its size.
void write_file(const std::string& path, const std::string& head, std::uint64_t audio,
                const std::string& tail) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  const std::string piece(kMiB, '\x69');
  auto put = [&](const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t k = ::write(fd, p, n);
      if (k <= 0) std::abort();
      p += k;
      n -= static_cast<std::size_t>(k);
    }
  };
  put(head.data(), head.size());
  for (std::uint64_t left = audio; left > 0;) {
    const std::uint64_t n = left < kMiB ? left : kMiB;
    put(piece.data(), n);
    left -= n;
  }
  put(tail.data(), tail.size());
  ::fdatasync(fd);  // the first edit should not pay for writing the new file out
  ::close(fd);
}

// A stereo DSF file of about `mib` MiB with a title tag behind the audio.
std::string make_dsf(std::uint64_t mib) {
  const std::uint64_t blocks = mib * kMiB / (2 * 4096);
  const std::uint64_t audio = blocks * 2 * 4096;
  const std::string tag = id3_title_tag("Short");
  std::string head = "DSD ";
  bytes::append_u64le(head, 28);
  bytes::append_u64le(head, 92 + audio + tag.size());
  bytes::append_u64le(head, 92 + audio);
  head += "fmt ";
  bytes::append_u64le(head, 52);
  for (std::uint32_t v : {1u, 0u, 2u, 2u, 2822400u, 1u}) bytes::append_u32le(head, v);
  bytes::append_u64le(head, blocks * 32768);
  bytes::append_u32le(head, 4096);
  bytes::append_u32le(head, 0);
  head += "data";
  bytes::append_u64le(head, 12 + audio);
  const std::string path = temp_path("a.dsf");
  write_file(path, head, audio, tag);
  return path;
}

std::string dff_chunk(std::string_view id, std::string_view data) {
  std::string out(id);
  bytes::append_u64be(out, data.size());
  out.append(data);
  if (data.size() % 2 != 0) out.push_back('\0');
  return out;
}

// A stereo DSDIFF file of about `mib` MiB whose ID3 chunk lies in front of
// the sound data.
std::string make_dff(std::uint64_t mib) {
  const std::uint64_t audio = mib * kMiB;
  std::string fs;
  bytes::append_u32be(fs, 2822400);
  std::string cmpr = "DSD ";
  cmpr.push_back(14);
  cmpr += "not compressed";
  cmpr.push_back('\0');
  const std::string chunks =
      dff_chunk("FVER", std::string("\x01\x05\0\0", 4)) +
      dff_chunk("PROP", "SND " + dff_chunk("FS  ", fs) +
                            dff_chunk("CHNL", std::string("\0\x02SLFTSRGT", 10)) + dff_chunk("CMPR", cmpr)) +
      dff_chunk("ID3 ", id3_title_tag("Short"));
  std::string head = "FRM8";
  bytes::append_u64be(head, 4 + chunks.size() + 12 + audio);
  head += "DSD ";
  head += chunks;
  head += "DSD ";
  bytes::append_u64be(head, audio);
  const std::string path = temp_path("a.dff");
  write_file(path, head, audio, {});
  return path;
}

void report_memory(benchmark::State& state, std::uint64_t file_bytes) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["maxrss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
}

std::uint64_t file_size(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const off_t n = fd < 0 ? 0 : ::lseek(fd, 0, SEEK_END);
  if (fd >= 0) ::close(fd);
  return static_cast<std::uint64_t>(n);
}

// The title alternates between two lengths, so the tag grows and shrinks
// every other round (and, in DSDIFF, the sound moves every round).
void edit_rounds(benchmark::State& state, const std::string& path, HandlerAnswer (*handler)(const CallerStream&, const olnar::json::JsonValue*)) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) std::abort();
  FileStreamContext ctx{fd, true};
  const auto longer = olnar::json::parse(R"({"title":"A title that is longer than the one before"})");
  const auto shorter = olnar::json::parse(R"({"title":"Short"})");
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    ::lseek(fd, 0, SEEK_SET);
    auto answer = handler(CallerStream{&file_stream_callback, &ctx, true}, flip ? &*longer : &*shorter);
    if (!answer) state.SkipWithError(answer.error().c_str());
    ::fdatasync(fd);
  }
  ::close(fd);
}

void BM_DsfEditGrowsTag(benchmark::State& state) {
  const std::string path = make_dsf(static_cast<std::uint64_t>(state.range(0)));
  edit_rounds(state, path, inspect_or_edit_dsf);
  report_memory(state, file_size(path));
  ::unlink(path.c_str());
}

void BM_DffEditMovesSound(benchmark::State& state) {
  const std::string path = make_dff(static_cast<std::uint64_t>(state.range(0)));
  edit_rounds(state, path, inspect_or_edit_dff);
  report_memory(state, file_size(path));
  ::unlink(path.c_str());
}

// `cp` of a file of the same size, in the same run.
void BM_CopyWithCp(benchmark::State& state) {
  const std::string path = make_dff(static_cast<std::uint64_t>(state.range(0)));
  const std::string copy = temp_path("copy");
  const std::string command = "cp '" + path + "' '" + copy + "' && sync '" + copy + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  report_memory(state, file_size(path));
  ::unlink(copy.c_str());
  ::unlink(path.c_str());
}

BENCHMARK(BM_CopyWithCp)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DsfEditGrowsTag)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DffEditMovesSound)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
