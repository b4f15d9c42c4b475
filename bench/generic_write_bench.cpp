// Write-back of the generic path on large generated files, beside `cp` of
// the same file in the same run:
//   - a FLAC edit that grows the comment block by 10 KB past the padding, so
//     the audio moves once;
//   - an Ogg Vorbis edit that spreads the comment packet over more pages, so
//     every later page is renumbered and gets a new CRC.
// Each edit and each copy runs in a process of its own, so its peak resident
// memory (maxrss from wait4) is its own: it should stay flat as the file
// grows.
//
// The files (100 MiB by default; 1 GiB too with OLNAR_BENCH_LARGE=1) are
// generated in a temporary folder at start and removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/bytes/checksums.h"
#include "platform/bytes/cursor.h"
#include "tools/olnar-brelwick/src/lib/file_stream.h"
#include "tools/olnar-brelwick/src/media/entry.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace olnar;

constexpr std::uint64_t kMiB = 1048576;

const fs::path& scratch() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "olnar-write-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

void write_or_die(int fd, const std::string& bytes) {
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
}

// Pseudo-random filler, 1 MiB at a time.
std::string filler(std::uint64_t seed, std::size_t n) {
  std::string out(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
  for (char& c : out) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  return out;
}

std::string vorbis_comment_block(const std::string& vendor) {
  std::string b;
  bytes::append_u32le(b, static_cast<std::uint32_t>(vendor.size()));
  b += vendor;
  bytes::append_u32le(b, 1);
  const std::string c = "TITLE=Bench";
  bytes::append_u32le(b, static_cast<std::uint32_t>(c.size()));
  b += c;
  return b;
}

// fLaC, STREAMINFO, a comment block, 8 KiB of padding, then `audio` bytes
// standing for frames (only the metadata blocks are read or written).
std::string make_flac(std::uint64_t audio) {
  const std::string path = (scratch() / ("bench" + std::to_string(audio / kMiB) + ".flac")).string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  auto block = [](int type, bool last, const std::string& body) {
    std::string b(1, static_cast<char>(type | (last ? 0x80 : 0)));
    bytes::append_u24be(b, static_cast<std::uint32_t>(body.size()));
    return b + body;
  };
  std::string info;
  bytes::append_u16be(info, 4096);
  bytes::append_u16be(info, 4096);
  bytes::append_u24be(info, 0);
  bytes::append_u24be(info, 0);
  // 44,100 Hz, 2 channels, 16 bits, no sample count; MD5 zero.
  bytes::append_u64be(info, (std::uint64_t{44100} << 44) | (std::uint64_t{1} << 41) |
                                (std::uint64_t{15} << 36));
  info += std::string(16, '\0');
  write_or_die(fd, "fLaC" + block(0, false, info) +
                       block(4, false, vorbis_comment_block("bench vendor")) +
                       block(1, true, std::string(8192, '\0')));
  for (std::uint64_t done = 0; done < audio; done += kMiB)
    write_or_die(fd, filler(done, static_cast<std::size_t>(std::min(kMiB, audio - done))));
  ::close(fd);
  return path;
}

// One page holding whole packets (each ends on this page).
std::string ogg_page(std::uint8_t flags, std::uint64_t granule, std::uint32_t sequence,
                     const std::vector<std::string>& packets) {
  std::string lacing, body;
  for (const std::string& packet : packets) {
    std::size_t left = packet.size();
    while (left >= 255) lacing.push_back('\xff'), left -= 255;
    lacing.push_back(static_cast<char>(left));
    body += packet;
  }
  std::string page = "OggS";
  page.push_back('\0');
  page.push_back(static_cast<char>(flags));
  bytes::append_u64le(page, granule);
  bytes::append_u32le(page, 0x0B5E55ED);
  bytes::append_u32le(page, sequence);
  bytes::append_u32le(page, 0);
  page.push_back(static_cast<char>(lacing.size()));
  page += lacing + body;
  const std::uint32_t crc = bytes::crc32_ogg(page);
  std::string crc_bytes;
  bytes::append_u32le(crc_bytes, crc);
  page.replace(22, 4, crc_bytes);
  return page;
}

// Ogg Vorbis: identification, comment and setup headers on two pages, then
// audio pages of one 4,000-byte packet each (the packets are never decoded).
std::string make_ogg(std::uint64_t audio) {
  const std::string path = (scratch() / ("bench" + std::to_string(audio / kMiB) + ".ogg")).string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  std::string ident = "\x01vorbis";
  bytes::append_u32le(ident, 0);
  ident.push_back(2);
  bytes::append_u32le(ident, 44100);
  bytes::append_u32le(ident, 0);
  bytes::append_u32le(ident, 128000);
  bytes::append_u32le(ident, 0);
  ident.push_back('\xb8');
  ident.push_back(1);
  const std::string comment = "\x03vorbis" + vorbis_comment_block("bench vendor") + "\x01";
  const std::string setup = "\x05vorbis" + filler(1, 3000);
  write_or_die(fd, ogg_page(0x02, 0, 0, {ident}) + ogg_page(0, 0, 1, {comment, setup}));
  std::uint32_t sequence = 2;
  std::string batch;
  const std::uint64_t pages = audio / 4000;
  for (std::uint64_t i = 0; i < pages; ++i) {
    const bool last = i + 1 == pages;
    batch += ogg_page(last ? 0x04 : 0, (i + 1) * 1024, sequence++, {filler(i, 4000)});
    if (batch.size() >= kMiB || last) write_or_die(fd, batch), batch.clear();
  }
  ::close(fd);
  return path;
}

const std::string& bench_file(const std::string& kind, std::uint64_t mib) {
  static std::map<std::string, std::string> made;
  const std::string key = kind + std::to_string(mib);
  auto it = made.find(key);
  if (it == made.end())
    it = made.emplace(key, kind == "flac" ? make_flac(mib * kMiB) : make_ogg(mib * kMiB)).first;
  return it->second;
}

// Spawns a program and waits for it: (wall seconds, its peak RSS in KiB), or
// a negative time when it could not run or failed.
std::pair<double, long> spawn_and_wait(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {-1.0, 0};
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {-1.0, 0};
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

// A child's maxrss counts the pages of the process that spawned it, so the
// measured program is started from a fresh, small copy of this program
// (--measure RESULT PROGRAM ARGS...), which writes "seconds KiB" to RESULT.
std::pair<double, long> run_measured(const std::vector<std::string>& args) {
  const std::string result = (scratch() / "measured").string();
  std::vector<std::string> outer{"/proc/self/exe", "--measure", result};
  outer.insert(outer.end(), args.begin(), args.end());
  if (spawn_and_wait(outer).first < 0) return {-1.0, 0};
  std::ifstream in(result);
  double seconds = -1;
  long kib = 0;
  in >> seconds >> kib;
  return {seconds, kib};
}

bool copy_file(const std::string& from, const std::string& to) {
  return spawn_and_wait({"cp", from, to}).first >= 0;
}

std::int64_t keep_answer(const char* text, std::uint64_t length, std::uint64_t, std::uint64_t,
                         void* user) {
  static_cast<std::string*>(user)->assign(text, static_cast<std::size_t>(length));
  return 0;
}

// The edit itself, in a process of its own (this program started again with
// --edit-child FILE DOCUMENT), so that its peak memory is its own.
int edit_file(const std::string& path, const std::string& doc) {
  int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return 1;
  brelwick::FileStreamContext ctx{fd, true};
  std::string answer;
  brelwick::run_media_adapter(brelwick::file_stream_callback, &ctx,
                              reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size(),
                              keep_answer, &answer);
  ::close(fd);
  // A report, not {"ok":false,"error":...}.
  return answer.empty() || answer.rfind(R"({"ok":false)", 0) == 0 ? 1 : 0;
}

void report(benchmark::State& state, std::uint64_t bytes, long peak_kib) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}

// Every round edits a fresh copy of the generated file (the copy is not
// timed), so each one does the same work.
void edit_bench(benchmark::State& state, const std::string& kind, const std::string& doc) {
  const std::uint64_t mib = static_cast<std::uint64_t>(state.range(0));
  const std::string& source = bench_file(kind, mib);
  const std::string work = source + ".work";
  const std::string doc_path = source + ".edits.json";
  {
    std::ofstream out(doc_path, std::ios::binary | std::ios::trunc);
    out << doc;
  }
  long peak = 0;
  for (auto _ : state) {
    if (!copy_file(source, work)) return state.SkipWithError("cp failed");
    auto [seconds, rss] = run_measured({"/proc/self/exe", "--edit-child", work, doc_path});
    if (seconds < 0) return state.SkipWithError("the edit failed");
    state.SetIterationTime(seconds);
    peak = std::max(peak, rss);
  }
  report(state, fs::file_size(source), peak);
  fs::remove(work);
}

void copy_bench(benchmark::State& state, const std::string& kind) {
  const std::uint64_t mib = static_cast<std::uint64_t>(state.range(0));
  const std::string& source = bench_file(kind, mib);
  const std::string work = source + ".copy";
  long peak = 0;
  for (auto _ : state) {
    auto [seconds, rss] = run_measured({"cp", source, work});
    if (seconds < 0) return state.SkipWithError("cp failed");
    state.SetIterationTime(seconds);
    peak = std::max(peak, rss);
  }
  report(state, fs::file_size(source), peak);
  fs::remove(work);
}

// 10 KB more comment (values are at most 4,096 characters): past the 8 KiB
// of padding.
const std::string kGrowFlac = R"({"__custom":{"Grown":[")" + std::string(4096, 'g') + "\",\"" +
                              std::string(4096, 'g') + "\",\"" + std::string(2048, 'g') + "\"]}}";
// 100 KB more comment: from one header page to about 27.
const std::string kGrowOgg = R"({"__custom":{"Grown":[)" + [] {
  std::string values;
  for (int i = 0; i < 25; ++i) values += (i ? ",\"" : "\"") + std::string(4096, 'g') + "\"";
  return values;
}() + "]}}";

void BM_FlacCommentGrows10KB(benchmark::State& s) { edit_bench(s, "flac", kGrowFlac); }
void BM_FlacCopy(benchmark::State& s) { copy_bench(s, "flac"); }
void BM_OggHeaderPagesChange(benchmark::State& s) { edit_bench(s, "ogg", kGrowOgg); }
void BM_OggCopy(benchmark::State& s) { copy_bench(s, "ogg"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--edit-child") {
    std::ifstream in(argv[3], std::ios::binary);
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return edit_file(argv[2], doc);
  }
  if (argc >= 4 && std::string(argv[1]) == "--measure") {
    auto [seconds, kib] = spawn_and_wait(std::vector<std::string>(argv + 3, argv + argc));
    std::ofstream(argv[2]) << seconds << ' ' << kib << '\n';
    return seconds < 0 ? 1 : 0;
  }
  std::vector<std::int64_t> sizes{100};
  if (const char* large = std::getenv("OLNAR_BENCH_LARGE"); large && *large && *large != '0')
    sizes.push_back(1024);
  for (auto* fn : {&BM_FlacCommentGrows10KB, &BM_FlacCopy, &BM_OggHeaderPagesChange, &BM_OggCopy}) {
    const char* name = fn == &BM_FlacCommentGrows10KB ? "BM_FlacCommentGrows10KB"
                       : fn == &BM_FlacCopy           ? "BM_FlacCopy"
                       : fn == &BM_OggHeaderPagesChange ? "BM_OggHeaderPagesChange"
                                                        : "BM_OggCopy";
    auto* b = benchmark::RegisterBenchmark(name, *fn);
    for (std::int64_t mib : sizes) b->Arg(mib);
    b->ArgName("MiB")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  return 0;
}
