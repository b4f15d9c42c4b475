// Inspection of 1,000 m4a files with a 300 KB cover, beside a TagLib
// reader of the same files in the same run (audio properties off). Reports
// files/s and the peak of live heap bytes during each run.
//
// The files are made once per run: ffmpeg encodes one second of AAC, the
// tag library's own MP4 edit adds a title, a provider item and the cover,
// and the result is copied 1,000 times under a temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/live_heap.h"
#include "platform/os/os.h"
#include "platform/base64/base64.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/ilst/mp4_report.h"
#include "tools/olnar-brelwick/src/lib/file_stream.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"

#ifdef OLNAR_HAVE_TAGLIB
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#endif

namespace {

using namespace olnar;
using namespace olnar::brelwick;

constexpr int kFiles = 1000;
constexpr std::size_t kCoverBytes = 300 * 1024;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A JPEG whose header passes the image check, filled to kCoverBytes.
std::string cover_jpeg() {
  std::string j = "\xFF\xD8";
  j += std::string("\xFF\xC0\x00\x11\x08\x01\x2C\x01\x2C\x03", 10);
  j += std::string(15 - 6, '\x11');
  j.append(kCoverBytes - j.size() - 2, '\x5A');
  j += "\xFF\xD9";
  return j;
}

struct Library {
  std::filesystem::path dir;
  std::vector<std::string> files;
  bool ok = false;
};

bool g_library_made = false;

Library& library() {
  static Library lib = [] {
    g_library_made = true;
    Library l;
    l.dir = std::filesystem::temp_directory_path() / ("mp4_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(l.dir);
    const auto base = l.dir / "base.m4a";
    std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a aac "
                      "-b:a 64k '" + base.string() + "'";
    if (std::system(cmd.c_str()) != 0) return l;
    std::string bytes = slurp(base);
    // Tag it with our own editor, through an in-memory copy.
    std::string edits = R"({"title":"Bench Song","artist":"Bench Artist",)"
                        R"("__custom":{"KARAOKE_PROVIDER":["SF"]},)"
                        R"("__artwork":[{"mime":"image/jpeg","type":0,"description":"","data":")" +
                        base64::encode(cover_jpeg()) + R"("}]})";
    auto doc = json::parse(edits);
    {
      std::ofstream out(base, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    int fd = open(base.c_str(), O_RDWR);
    FileStreamContext ctx{fd, true};
    auto answer = inspect_or_edit_mp4(CallerStream{file_stream_callback, &ctx, true}, &*doc);
    close(fd);
    if (!answer) return l;
    for (int i = 0; i < kFiles; ++i) {
      auto p = l.dir / ("song" + std::to_string(i) + ".m4a");
      std::filesystem::copy_file(base, p, std::filesystem::copy_options::overwrite_existing);
      l.files.push_back(p.string());
    }
    l.ok = true;
    return l;
  }();
  return lib;
}

// Runs `inspect` over every file of the library per iteration and reports
// files/s and the peak of live heap bytes above the start.
template <typename Inspect>
void over_library(benchmark::State& state, Inspect inspect) {
  Library& lib = library();
  if (!lib.ok) {
    state.SkipWithError("ffmpeg or the fixture edit failed");
    return;
  }
  const std::int64_t mark = bench::heap_mark();
  for (auto _ : state)
    for (const std::string& f : lib.files)
      if (!inspect(f)) state.SkipWithError("a file did not read as expected");
  state.SetItemsProcessed(state.iterations() * kFiles);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kFiles),
                                                 benchmark::Counter::kIsRate);
  state.counters["peak_heap_KiB"] = static_cast<double>(bench::heap_peak_since(mark)) / 1024.0;
}

void BM_Mp4InspectOurs(benchmark::State& state) {
  over_library(state, [](const std::string& f) {
    int fd = open(f.c_str(), O_RDONLY);
    FileStreamContext ctx{fd, false};
    auto report = inspect_or_edit_mp4(CallerStream{file_stream_callback, &ctx, false}, nullptr);
    close(fd);
    benchmark::DoNotOptimize(report);
    return report && report->find("\"custom\":[]") == std::string::npos;
  });
}
BENCHMARK(BM_Mp4InspectOurs)->Unit(benchmark::kMillisecond);

// The walk and the item-list read alone, without the report (whose base64
// of the cover is most of the cost above): the part TagLib's reader does.
void BM_Mp4ReadOurs(benchmark::State& state) {
  over_library(state, [](const std::string& f) {
    int fd = open(f.c_str(), O_RDONLY);
    FileStreamContext ctx{fd, false};
    audiometa::Mp4Layout layout;
    auto list = ilst::walk_and_read(CallerStream{file_stream_callback, &ctx, false}, layout);
    close(fd);
    benchmark::DoNotOptimize(list);
    return list && !list->atoms.empty();
  });
}
BENCHMARK(BM_Mp4ReadOurs)->Unit(benchmark::kMillisecond);

#ifdef OLNAR_HAVE_TAGLIB
void BM_Mp4InspectTagLib(benchmark::State& state) {
  over_library(state, [](const std::string& f) {
    TagLib::MP4::File file(f.c_str(), /*readProperties=*/false);
    std::size_t n = 0;
    for (const auto& item : file.tag()->itemMap()) {
      n += item.second.toStringList().size();
      for (const auto& c : item.second.toCoverArtList()) n += c.data().size();
    }
    benchmark::DoNotOptimize(n);
    return file.isValid() && n > 0;
  });
}
BENCHMARK(BM_Mp4InspectTagLib)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  // The heap settings the program itself starts with.
  olnar::os::init_process();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (g_library_made) std::filesystem::remove_all(library().dir, ec);
  return 0;
}
