// File-type probe: fixed signatures after any leading ID3v2 tags, then a
// bounded look for audio frame sync.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audiometa/apev2.h"
#include "platform/audiometa/frame_sync.h"
#include "platform/audiometa/id3v2.h"
#include "platform/audiometa/read.h"

namespace olnar::audiometa {
namespace {

// Leading ID3v2 tags skipped before the signatures; a file with more is not
// typed by its leading bytes.
// Bytes read at the signature position: enough for every fixed signature
// (the longest is NUT's 24-byte text).
constexpr std::uint64_t kHeadBytes = 24;
// The first Ogg page's header and segment table at most.
constexpr std::uint64_t kOggPageHeader = 27;

bool at(std::string_view s, std::size_t pos, std::string_view sig) {
  return s.size() >= pos + sig.size() && s.substr(pos, sig.size()) == sig;
}

// The first packet's leading bytes of an Ogg stream whose first page starts
// at `pos`, or nothing when the page is cut short.
StreamResult<std::optional<MediaFileType>> probe_ogg(Stream& s, std::uint64_t pos) {
  auto header = read_up_to(s, pos, kOggPageHeader);
  if (!header) return std::unexpected(header.error());
  if (header->size() < kOggPageHeader) return std::optional<MediaFileType>();
  const auto segments = static_cast<unsigned char>((*header)[26]);
  auto packet = read_up_to(s, pos + kOggPageHeader + segments, 8);
  if (!packet) return std::unexpected(packet.error());
  if (at(*packet, 0, std::string_view("\x01vorbis", 7))) return std::optional<MediaFileType>(FileKind::Vorbis);
  if (at(*packet, 0, "OpusHead")) return std::optional<MediaFileType>(FileKind::Opus);
  if (at(*packet, 0, "Speex   ")) return std::optional<MediaFileType>(FileKind::Speex);
  return std::optional<MediaFileType>();
}

// Containers whose tags the library does not read. Their payload may carry
// an MPEG or ADTS stream (Matroska, NUT) or samples that pass for one (AU,
// Wave64, SoX): typed by that frame sync, an edit would put an ID3v2 tag in
// front of the container, and its own readers would no longer find it.
bool unread_container(std::string_view h) {
  static constexpr std::string_view kSignatures[] = {
      "\x1A\x45\xDF\xA3",  // EBML: Matroska, WebM
      ".snd",
      "dns.",  // Sun AU, either byte order
      std::string_view("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0", 16),  // Wave64
      "nut/multimedia container",
      ".SoX",
      "XoS.",
  };
  for (std::string_view sig : kSignatures)
    if (at(h, 0, sig)) return true;
  return false;
}

}  // namespace

StreamResult<std::optional<MediaFileType>> probe_file_type(Stream& s, const ReadOptions& options) {
  using Found = std::optional<MediaFileType>;
  auto skipped = skip_leading_id3v2(s, 0, kMaxLeadingId3Tags);
  if (!skipped) return std::unexpected(skipped.error());
  const std::uint64_t pos = *skipped;

  auto head = read_up_to(s, pos, kHeadBytes);
  if (!head) return std::unexpected(head.error());
  const std::string_view h = *head;

  if (at(h, 0, "fLaC")) return Found(FileKind::Flac);
  // An Ogg stream of another codec (FLAC, Theora, ...) is no file of ours,
  // whatever its packets hold.
  if (at(h, 0, "OggS")) return probe_ogg(s, pos);
  if (unread_container(h)) return Found();
  if (at(h, 0, "RIFF") && at(h, 8, "WAVE")) return Found(FileKind::Wav);
  if (at(h, 0, "FORM") && (at(h, 8, "AIFF") || at(h, 8, "AIFC"))) return Found(FileKind::Aiff);
  if (at(h, 0, "MAC ")) return Found(FileKind::Ape);
  if (at(h, 0, "MPCK") || at(h, 0, "MP+")) return Found(FileKind::Mpc);
  if (at(h, 0, "wvpk")) return Found(FileKind::WavPack);
  if (at(h, 4, "ftyp")) return Found(FileKind::Mp4);

  // Frames are looked for only in the audio, never in the tags that close
  // the file: an edit rewrites those, and must not change what the file is.
  auto end = tail_tags_start(s, pos);
  if (!end) return std::unexpected(end.error());
  auto sync = find_frame_sync(s, pos, options.max_junk, *end);
  if (!sync) return std::unexpected(sync.error());
  if (!*sync) return Found();
  return Found((*sync)->kind == FrameKind::Adts ? FileKind::Aac : FileKind::Mpeg);
}

std::string parse_failure_text(const std::optional<MediaFileType>& type) {
  if (!type) return "failed to parse file";
  return "failed to parse " + file_type_name(*type) + " file";
}

}  // namespace olnar::audiometa
