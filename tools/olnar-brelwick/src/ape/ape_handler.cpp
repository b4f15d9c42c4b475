// The handler of every stream whose metadata is an APEv2 tag: Monkey's
// Audio, Musepack and WavPack files read through the audio-metadata
// library, and tags that a container's own parse found.
#include "platform/audiometa/apev2.h"
#include "platform/audiometa/id3v2.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/ape/ape_edits.h"
#include "tools/olnar-brelwick/src/ape/ape_keys.h"
#include "tools/olnar-brelwick/src/ape/ape_report.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"
#include "tools/olnar-brelwick/src/lib/span_writer.h"
#include "tools/olnar-brelwick/src/media/media_stream_adapter.h"

namespace olnar::brelwick {

namespace {

using audiometa::ApeItem;
using audiometa::ApeTag;

// Pictures are decoded for the report, so their bytes are bounded before
// anything else happens.
inline constexpr std::uint64_t kMaxApeInspectedArtwork = 16777216;
// The bytes of the signature that types the file ("MAC ", "MPCK", "wvpk").
inline constexpr std::uint64_t kSignatureBytes = 4;

bool is_library_type(std::string_view file_type) {
  return file_type == "Ape" || file_type == "Mpc" || file_type == "WavPack";
}

std::uint64_t picture_bytes(const ApeTag& tag) {
  std::uint64_t total = 0;
  for (const ApeItem& item : tag.items)
    if (item.kind() == audiometa::ApeValueKind::Binary && ape_picture_type(item.key))
      total += item.value.size();
  return total;
}

// The found tag, edited and stored when the edits change it, then reported.
Result<json::JsonValue> edit_and_report(const CallerStream& stream, std::string_view file_type,
                                        HostedApeTag& hosted, const json::JsonValue* edits) {
  ApeTag& tag = hosted.tag;
  if (picture_bytes(tag) > kMaxApeInspectedArtwork)
    return std::unexpected(std::string("Artwork exceeds 16 MiB inspection bounds"));

  if (edits) {
    if (!hosted.edit_refusal.empty()) return std::unexpected(std::string(hosted.edit_refusal));
    auto must_write = apply_ape_edits(tag, *edits);
    if (!must_write) return std::unexpected(std::move(must_write.error()));
    if (*must_write) {
      if (auto ok = check_ape_tag_size(tag); !ok) return std::unexpected(ok.error());
      if (auto r = caller_seek_start(stream, 0); !r)
        return std::unexpected(std::string(r.error().message));
      if (auto w = hosted.write(tag); !w) return std::unexpected(w.error());
    }
  }
  return build_ape_report(tag, file_type);
}

}  // namespace

Result<json::JsonValue> inspect_or_edit_ape(const CallerStream& stream, std::string_view file_type,
                                            const json::JsonValue* edits) {
  if (auto r = caller_seek_start(stream, 0); !r)
    return std::unexpected(std::string(r.error().message));
  if (!is_library_type(file_type)) return std::unexpected(std::string("Not an APE-tagged container"));

  CallerMediaStream media(stream);
  audiometa::WatchedStream io(media);
  auto found = audiometa::read_ape_tag(io, audiometa::ApeParseMode::Lenient);
  // The container's signature follows any leading ID3v2 tags. Where the
  // tag's place (its start, or the data end before an ID3v1 tag when there
  // is none) lies before the signature ends, the closing tags overlap the
  // start of the file: a tag written there would wipe the signature (and
  // the leading tags), and the file would no longer be what it is.
  auto audio_at = audiometa::skip_leading_id3v2(io, 0, audiometa::kMaxLeadingId3Tags);
  if (!found || !audio_at || found->found.span.offset < *audio_at + kSignatureBytes) {
    if (io.first_failure()) return std::unexpected(*io.first_failure());
    return std::unexpected("failed to parse " + std::string(file_type) + " file");
  }
  HostedApeTag hosted;
  hosted.tag = std::move(found->found.tag);
  const audiometa::ApeTagSpan old_span = found->found.span;
  hosted.write = [&, old_span](const ApeTag& tag) -> Result<void> {
    // The new tag takes the old one's place: a stream it would grow past
    // 4 GiB is refused before anything is written, as the span writer
    // refuses it for every other container.
    if (auto bytes = audiometa::ape_tag_to_bytes(tag))
      if (auto r = check_stream_span_edit(stream, old_span.offset, old_span.size, bytes->size()); !r)
        return r;
    CallerMediaStream out_media(stream);
    audiometa::WatchedStream out(out_media);
    if (auto w = audiometa::write_ape_tag(out, tag); !w) {
      if (out.first_failure()) return std::unexpected(*out.first_failure());
      return std::unexpected("failed to write " + std::string(file_type) + " file");
    }
    return {};
  };
  return edit_and_report(stream, file_type, hosted, edits);
}

Result<json::JsonValue> inspect_or_edit_hosted_ape(const CallerStream& stream,
                                                   std::string_view file_type, HostedApeTag hosted,
                                                   const json::JsonValue* edits) {
  return edit_and_report(stream, file_type, hosted, edits);
}

}  // namespace olnar::brelwick
