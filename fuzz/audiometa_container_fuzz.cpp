// The file-type probe and every container reader of the audio-metadata
// library on arbitrary bytes. The first byte chooses the reader, so one
// target reaches the FLAC, Ogg, RIFF/AIFF and MPEG readers even when the
// bytes would probe as something else: a read gives a result or the parse
// failure text of its type, never a crash or a read past the stream.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/audiometa/read.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr olnar::audiometa::FileKind kKinds[] = {
    olnar::audiometa::FileKind::Flac,  olnar::audiometa::FileKind::Vorbis,
    olnar::audiometa::FileKind::Opus,  olnar::audiometa::FileKind::Speex,
    olnar::audiometa::FileKind::Wav,   olnar::audiometa::FileKind::Aiff,
    olnar::audiometa::FileKind::Mpeg,  olnar::audiometa::FileKind::Aac,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace olnar::audiometa;
  if (size == 0) return 0;
  const MediaFileType forced = kKinds[data[0] % std::size(kKinds)];
  MemoryStream s(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), false);
  auto probed = probe_file_type(s);
  check(probed.has_value());
  if (*probed) {
    auto media = read_tagged_file(s, **probed);
    if (!media) check(media.error().message == parse_failure_text(*probed));
  }
  ReadOptions small;
  small.max_piece = 4096;
  auto media = read_tagged_file(s, forced, small);
  if (media) {
    for (const GenericTag& t : media->tags)
      for (const Picture& p : t.pictures) check(p.data.size() <= small.max_piece);
  }
  (void)read_vorbis_comments(s, forced, small);
  return 0;
}
