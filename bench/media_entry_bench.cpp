// The tag library's entry, as the provider probe calls it, over 1,000 real
// files of each probed type (mp3, flac, ogg, opus, wav, aiff, m4a), without
// and with a 1 MiB cover, beside a TagLib reader of the same files in the
// same run (audio properties off, every tag and picture read). Reports
// files/s and the peak of live heap bytes during each run.
//
// Entry/ is the whole call the probe makes: the report it answers holds
// every picture as base64 text, which TagLib's reader never makes, so with
// a cover its time is the read plus that encoding (about 100 us per MiB).
// Read/ is the part TagLib's reader does: the probe and the read of every
// tag and picture through the same file callback (for m4a, the MP4
// handler's walk and item-list read).
//
// The files are made at run time under a temporary folder: ffmpeg encodes
// one second of audio per type, mutagen tags it (title, artist, album, a
// KARAOKE_PROVIDER item and, for the second set, a 1 MiB cover), and the
// tagged file is copied 1,000 times. Only one set is on disk at a time.
//
//   build/release/bench/media_entry_bench --benchmark_filter=/flac/
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/live_heap.h"
#include "platform/os/os.h"
#include "platform/audiometa/read.h"
#include "tools/olnar-brelwick/src/ilst/mp4_report.h"
#include "tools/olnar-brelwick/src/lib/file_stream.h"
#include "tools/olnar-brelwick/src/media/dispatch.h"
#include "tools/olnar-brelwick/src/media/entry.h"
#include "tools/olnar-brelwick/src/media/media_stream_adapter.h"

#ifdef OLNAR_HAVE_TAGLIB
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#endif

namespace {

using namespace olnar::brelwick;
namespace fs = std::filesystem;

constexpr int kFiles = 1000;
constexpr std::size_t kCoverBytes = 1024 * 1024;

// ffmpeg arguments that encode base.wav into each type.
const std::map<std::string, std::string> kEncode = {
    {"mp3", "-c:a libmp3lame -b:a 64k"}, {"flac", "-c:a flac"},
    {"ogg", "-c:a libvorbis -q:a 2"},    {"opus", "-c:a libopus -b:a 32k"},
    {"wav", "-c:a pcm_s16le"},           {"aiff", "-c:a pcm_s16be"},
    {"m4a", "-c:a aac -b:a 64k"},
};

// Tags a file with mutagen: argv = path, extension, cover size (0: none).
// The cover is a JPEG header filled to the size.
constexpr const char* kTagScript = R"PY(
import base64, sys
path, ext, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
cover = b"\xff\xd8\xff\xe0" + b"\x5a" * max(size - 6, 0) + b"\xff\xd9" if size else None
title, artist, album = "Bench Song", "Bench Artist", "Bench Album"
if ext in ("mp3", "wav", "aiff"):
    from mutagen import id3
    if ext == "mp3":
        tags = id3.ID3()
    else:
        import mutagen
        f = mutagen.File(path)
        f.add_tags()
        tags = f.tags
    tags.add(id3.TIT2(encoding=3, text=title))
    tags.add(id3.TPE1(encoding=3, text=artist))
    tags.add(id3.TALB(encoding=3, text=album))
    tags.add(id3.TXXX(encoding=3, desc="KARAOKE_PROVIDER", text="SF"))
    if cover:
        tags.add(id3.APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=cover))
    if ext == "mp3":
        tags.save(path)
    else:
        f.save()
elif ext == "m4a":
    from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
    f = MP4(path)
    f["\xa9nam"], f["\xa9ART"], f["\xa9alb"] = title, artist, album
    f["----:com.apple.iTunes:KARAOKE_PROVIDER"] = [MP4FreeForm(b"SF")]
    if cover:
        f["covr"] = [MP4Cover(cover, MP4Cover.FORMAT_JPEG)]
    f.save()
else:
    import mutagen
    from mutagen.flac import Picture
    f = mutagen.File(path)
    if f.tags is None:
        f.add_tags()
    f["TITLE"], f["ARTIST"], f["ALBUM"], f["KARAOKE_PROVIDER"] = title, artist, album, "SF"
    if cover:
        p = Picture()
        p.type, p.mime, p.data = 3, "image/jpeg", cover
        if ext == "flac":
            f.add_picture(p)
        else:
            f["METADATA_BLOCK_PICTURE"] = base64.b64encode(p.write()).decode()
    f.save()
)PY";

struct Library {
  std::string key;  // extension + cover flag
  std::vector<std::string> files;
  std::string error;
};

fs::path g_root;
Library g_library;

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// The 1,000 files of one type and cover choice; the set made before is
// removed first.
const Library& library(const std::string& ext, bool cover) {
  const std::string key = ext + (cover ? "+cover" : "");
  if (g_library.key == key) return g_library;
  if (g_root.empty()) {
    g_root = fs::temp_directory_path() / ("media_entry_bench_" + std::to_string(getpid()));
    fs::create_directories(g_root);
  }
  for (const std::string& f : g_library.files) fs::remove(f);
  g_library = Library{key, {}, {}};
  const fs::path wav = g_root / "base.wav";
  if (!fs::exists(wav) &&
      !run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 44100 '" +
           wav.string() + "'")) {
    g_library.error = "ffmpeg could not make the source";
    return g_library;
  }
  const fs::path script = g_root / "tag.py";
  if (!fs::exists(script)) std::ofstream(script) << kTagScript;
  const fs::path one = g_root / ("one." + ext);
  if (!run("ffmpeg -v error -y -i '" + wav.string() + "' " + kEncode.at(ext) + " '" +
           one.string() + "'") ||
      !run("/usr/bin/python3 '" + script.string() + "' '" + one.string() + "' " + ext + " " +
           std::to_string(cover ? kCoverBytes : 0))) {
    g_library.error = "ffmpeg or mutagen failed for " + key;
    return g_library;
  }
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = g_root / ("song" + std::to_string(i) + "." + ext);
    fs::copy_file(one, p, fs::copy_options::overwrite_existing);
    g_library.files.push_back(p.string());
  }
  return g_library;
}

// Runs `read` over every file of the set per iteration and reports files/s
// and the peak of live heap bytes above the start.
template <typename Read>
void over_library(benchmark::State& state, const std::string& ext, bool cover, Read read) {
  const Library& lib = library(ext, cover);
  if (!lib.error.empty()) {
    state.SkipWithError(lib.error.c_str());
    return;
  }
  const std::int64_t mark = olnar::bench::heap_mark();
  for (auto _ : state)
    for (const std::string& f : lib.files)
      if (!read(f)) {
        state.SkipWithError(("a file did not read as expected: " + f).c_str());
        return;
      }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kFiles),
                                                 benchmark::Counter::kIsRate);
  state.counters["peak_heap_KiB"] = static_cast<double>(olnar::bench::heap_peak_since(mark)) / 1024.0;
}

struct Answer {
  std::uint64_t length = 0;
  bool provider = false;
};

std::int64_t on_answer(const char* text, std::uint64_t length, std::uint64_t, std::uint64_t,
                       void* user) {
  auto* a = static_cast<Answer*>(user);
  const std::string_view t(text, static_cast<std::size_t>(length));
  a->length = length;
  a->provider = !t.starts_with(R"({"ok":false)") && t.find("KARAOKE_PROVIDER") != t.npos;
  return 0;
}

// The entry over one file, as the provider probe serves it.
bool entry(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  FileStreamContext ctx{fd, false};
  Answer a;
  run_media_adapter(file_stream_callback, &ctx, nullptr, 0, on_answer, &a);
  ::close(fd);
  benchmark::DoNotOptimize(a);
  return a.provider;
}

// The library's probe and read of one file, without the report.
bool library_read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  FileStreamContext ctx{fd, false};
  const CallerStream stream{file_stream_callback, &ctx, false};
  CallerMediaStream caller(stream);
  // Through the same window as the entry's inspection.
  olnar::audiometa::ReadAheadStream media(caller, kInspectionWindowBytes);
  bool provider = false;
  auto type = olnar::audiometa::probe_file_type(media, media_read_options());
  if (type && *type && (*type)->kind == olnar::audiometa::FileKind::Mp4) {
    olnar::audiometa::Mp4Layout layout;
    auto list = ilst::walk_and_read(stream, layout);
    provider = list && !list->atoms.empty();
  } else if (type && *type) {
    auto tagged = olnar::audiometa::read_tagged_file(media, **type, media_read_options());
    if (tagged)
      for (const auto& tag : tagged->tags)
        for (const auto& item : tag.items)
          provider = provider || item.native_key.ends_with("KARAOKE_PROVIDER");
    benchmark::DoNotOptimize(tagged);
  }
  ::close(fd);
  return provider;
}

#ifdef OLNAR_HAVE_TAGLIB
// Every property (text) and every picture's bytes, as a count.
std::size_t properties_size(const TagLib::PropertyMap& map) {
  std::size_t n = 0;
  for (const auto& [key, values] : map)
    for (const auto& v : values) n += key.size() + v.size();
  return n;
}
std::size_t id3_pictures(TagLib::ID3v2::Tag* tag) {
  std::size_t n = 0;
  if (tag)
    for (auto* frame : tag->frameList("APIC"))
      n += static_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)->picture().size();
  return n;
}
std::size_t flac_pictures(const TagLib::List<TagLib::FLAC::Picture*>& list) {
  std::size_t n = 0;
  for (auto* p : list) n += p->data().size();
  return n;
}

bool taglib_read(const std::string& path, const std::string& ext) {
  std::size_t n = 0;
  bool provider = false;
  auto take = [&](TagLib::File& f, std::size_t pictures) {
    const TagLib::PropertyMap map = f.properties();
    provider = f.isValid() && map.contains("KARAOKE_PROVIDER");
    n = properties_size(map) + pictures;
  };
  if (ext == "mp3") {
    TagLib::MPEG::File f(path.c_str(), false);
    take(f, id3_pictures(f.ID3v2Tag()));
  } else if (ext == "flac") {
    TagLib::FLAC::File f(path.c_str(), false);
    take(f, flac_pictures(f.pictureList()));
  } else if (ext == "ogg") {
    TagLib::Ogg::Vorbis::File f(path.c_str(), false);
    take(f, f.tag() ? flac_pictures(f.tag()->pictureList()) : 0);
  } else if (ext == "opus") {
    TagLib::Ogg::Opus::File f(path.c_str(), false);
    take(f, f.tag() ? flac_pictures(f.tag()->pictureList()) : 0);
  } else if (ext == "wav") {
    TagLib::RIFF::WAV::File f(path.c_str(), false);
    take(f, id3_pictures(f.ID3v2Tag()));
  } else if (ext == "aiff") {
    TagLib::RIFF::AIFF::File f(path.c_str(), false);
    take(f, id3_pictures(f.tag()));
  } else {
    TagLib::MP4::File f(path.c_str(), false);
    std::size_t pictures = 0;
    if (f.tag() && f.tag()->contains("covr"))
      for (const auto& c : f.tag()->item("covr").toCoverArtList()) pictures += c.data().size();
    take(f, pictures);
    // TagLib lists an unknown freeform item only in its item map.
    provider = f.isValid() && f.tag() &&
               f.tag()->contains("----:com.apple.iTunes:KARAOKE_PROVIDER") &&
               !f.tag()->item("----:com.apple.iTunes:KARAOKE_PROVIDER").toStringList().isEmpty();
  }
  benchmark::DoNotOptimize(n);
  return provider;
}
#endif

void register_all() {
  for (const char* ext : {"mp3", "flac", "ogg", "opus", "wav", "aiff", "m4a"}) {
    for (bool cover : {false, true}) {
      const std::string name = std::string(ext) + (cover ? "/cover_1MiB" : "/no_cover");
      const std::string e = ext;
      benchmark::RegisterBenchmark(("Entry/" + name).c_str(), [e, cover](benchmark::State& s) {
        over_library(s, e, cover, entry);
      })->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Read/" + name).c_str(), [e, cover](benchmark::State& s) {
        over_library(s, e, cover, library_read);
      })->Unit(benchmark::kMillisecond);
#ifdef OLNAR_HAVE_TAGLIB
      benchmark::RegisterBenchmark(("TagLib/" + name).c_str(), [e, cover](benchmark::State& s) {
        over_library(s, e, cover, [&](const std::string& f) { return taglib_read(f, e); });
      })->Unit(benchmark::kMillisecond);
#endif
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The heap settings the program itself starts with.
  olnar::os::init_process();
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (!g_root.empty()) fs::remove_all(g_root, ec);
  return 0;
}
