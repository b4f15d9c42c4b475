// The file-type probe and the audio frame-sync search on arbitrary bytes.
// Neither ever scans the file: the probe reads the headers of at most 16
// leading ID3v2 tags, 24 signature bytes, the last 131 bytes, one APEv2
// footer and header preamble (where the audio ends; the items too of a tag
// whose footer promises no header, which the padding here never leaves at
// the end) and the junk window, and the sync search one window plus one
// small read per MPEG candidate, however long the stream. A sync found lies
// inside the window and is what it claims: an ADTS header, or an MPEG
// header whose frame is followed by a consistent one.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/audiometa/frame_sync.h"
#include "platform/audiometa/read.h"

namespace {

using namespace olnar::audiometa;
using olnar::fuzz::check;

// Signatures of an Ogg stream and of the containers whose tags are not read.
const std::string_view kNotByFrameSync[] = {
    "OggS",
    "\x1A\x45\xDF\xA3",
    ".snd",
    "dns.",
    std::string_view("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0", 16),
    "nut/multimedia container",
    ".SoX",
    "XoS.",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the junk window; the padding makes the stream much
  // longer than anything the probe may read.
  const std::uint64_t max_junk = data[0] * 8u;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  bytes.append(64 * 1024, '\xFF');

  MemoryStream s(bytes, false);
  auto sync = find_frame_sync(s, 0, max_junk, bytes.size());
  check(sync.has_value());
  // One window, then at most 64 reads of 4 bytes.
  check(s.reads() <= 2 + 64 * 2 && s.bytes_read() <= max_junk + 7 + 64 * 4);
  if (*sync) {
    const std::uint64_t at = (*sync)->offset;
    check(at <= max_junk);
    const std::string_view h = std::string_view(bytes).substr(at);
    if ((*sync)->kind == FrameKind::Adts) {
      check(is_adts_header(h));
    } else {
      auto length = mpeg_frame_length(h);
      check(length.has_value() && at + *length + 4 <= bytes.size());
      check(mpeg_headers_consistent(h, h.substr(*length, 4)));
    }
  }

  ReadOptions options;
  options.max_junk = max_junk;
  MemoryStream p(bytes, false);
  auto type = probe_file_type(p, options);
  check(type.has_value());
  check(p.bytes_read() <= 16 * 10 + 10 + 24 + 27 + 8 + 131 + 32 + 8 + max_junk + 7 + 64 * 4);
  // Without leading ID3v2 tags, a fixed signature is where it says.
  if (*type && !bytes.starts_with("ID3")) {
    const std::string_view b = bytes;
    switch ((*type)->kind) {
      case FileKind::Flac: check(b.starts_with("fLaC")); break;
      case FileKind::Vorbis:
      case FileKind::Opus:
      case FileKind::Speex: check(b.starts_with("OggS")); break;
      case FileKind::Wav: check(b.starts_with("RIFF")); break;
      case FileKind::Aiff: check(b.starts_with("FORM")); break;
      case FileKind::Mp4: check(b.substr(4, 4) == "ftyp"); break;
      // Never typed by a frame sync in a container's payload.
      case FileKind::Mpeg:
      case FileKind::Aac:
        for (std::string_view sig : kNotByFrameSync) check(!b.starts_with(sig));
        break;
      default: break;
    }
  }
  return 0;
}
