// One title edit that grows the ID3 tag of large generated DSF and DSDIFF
// files on disk, beside `cp` of the same file in the same run; and the
// inspection of a DST DSDIFF file of a million frames. The DSF tag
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
#include "platform/fail.h"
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

// The version and the stereo sound property chunks of a DSDIFF file whose
// sound is compressed as `compression` (a four-byte id), named `name` (14
// characters).
std::string dff_version_and_property(std::string_view compression, std::string_view name) {
  std::string fs;
  bytes::append_u32be(fs, 2822400);
  std::string cmpr(compression);
  cmpr.push_back(static_cast<char>(name.size()));
  cmpr += name;
  cmpr.push_back('\0');
  return dff_chunk("FVER", std::string("\x01\x05\0\0", 4)) +
         dff_chunk("PROP", "SND " + dff_chunk("FS  ", fs) +
                               dff_chunk("CHNL", std::string("\0\x02SLFTSRGT", 10)) +
                               dff_chunk("CMPR", cmpr));
}

// The form header, `chunks`, then the header of a last chunk `sound_id`
// of `sound` bytes, whose data the caller writes.
std::string dff_head(const std::string& chunks, std::string_view sound_id, std::uint64_t sound) {
  std::string head = "FRM8";
  bytes::append_u64be(head, 4 + chunks.size() + 12 + sound);
  head += "DSD ";
  head += chunks;
  head += sound_id;
  bytes::append_u64be(head, sound);
  return head;
}

// A stereo DSDIFF file of about `mib` MiB whose ID3 chunk lies in front of
// the sound data.
std::string make_dff(std::uint64_t mib) {
  const std::uint64_t audio = mib * kMiB;
  const std::string head = dff_head(dff_version_and_property("DSD ", "not compressed") +
                                        dff_chunk("ID3 ", id3_title_tag("Short")),
                                    "DSD ", audio);
  const std::string path = temp_path("a.dff");
  write_file(path, head, audio, {});
  return path;
}

// A stereo DST DSDIFF file of `frames` frames, each a DSTF chunk of
// `frame_bytes` bytes and its DSTC chunk: the walk reads every local chunk
// head.
std::string make_dst_dff(std::uint64_t frames, std::uint64_t frame_bytes) {
  std::string frte;
  bytes::append_u32be(frte, static_cast<std::uint32_t>(frames));
  bytes::append_u16be(frte, 75);
  const std::string frame = dff_chunk("DSTF", std::string(frame_bytes, '\x5A')) +
                            dff_chunk("DSTC", std::string("\1\2\3\4", 4));
  const std::string frte_chunk = dff_chunk("FRTE", frte);
  const std::uint64_t sound = frte_chunk.size() + frames * frame.size();
  const std::string head =
      dff_head(dff_version_and_property("DST ", "DST Encoded   "), "DST ", sound) + frte_chunk;
  const std::string path = temp_path("dst.dff");
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  std::string piece = head;
  for (std::uint64_t i = 0; i < frames; ++i) {
    piece += frame;
    if (piece.size() >= kMiB || i + 1 == frames) {
      const ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n != static_cast<ssize_t>(piece.size())) std::abort();
      piece.clear();
    }
  }
  ::close(fd);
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
void edit_rounds(benchmark::State& state, const std::string& path,
                 olnar::Result<olnar::json::JsonValue> (*handler)(const CallerStream&,
                                                                  const olnar::json::JsonValue*)) {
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

// The inspection of a DST file of a million frames (the most the walk
// takes), whose chunk heads lie `frame_bytes` + 28 bytes apart.
void BM_DstDffInspect(benchmark::State& state) {
  const std::string path = make_dst_dff(1000000, static_cast<std::uint64_t>(state.range(0)));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  FileStreamContext ctx{fd, false};
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    auto answer = inspect_or_edit_dff(CallerStream{&file_stream_callback, &ctx, false}, nullptr);
    if (!answer) state.SkipWithError(answer.error().c_str());
  }
  ::close(fd);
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
BENCHMARK(BM_DstDffInspect)->Arg(16)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
