#include "tools/olnar-brelwick/src/media/dispatch.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/audiometa/id3v2.h"
#include "platform/audiometa/read.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"
#include "tools/olnar-brelwick/src/media/generic_edit.h"
#include "tools/olnar-brelwick/src/media/generic_report.h"
#include "tools/olnar-brelwick/src/media/media_stream_adapter.h"

namespace olnar::brelwick {

namespace {

// A handler's answer as text: a tree is serialised, text passes as it is.
template <typename HandlerResult>
Result<std::string> as_text(HandlerResult answer) {
  if constexpr (std::is_same_v<HandlerResult, Result<std::string>>)
    return answer;
  else
    return answer_text(std::move(answer));
}

// A handler chosen by the probe starts from offset 0 (the probe moved the
// stream), then answers a document that failed to parse before it begins.
template <typename Handler>
Result<std::string> with_document(const CallerStream& stream, const ParsedEdits* edits,
                                  Handler handler) {
  if (auto r = caller_rewind(stream); !r) return std::unexpected(std::string(r.error().message));
  if (!edits) return as_text(handler(nullptr));
  if (!*edits) return std::unexpected(edits->error());
  return as_text(handler(&**edits));
}

}  // namespace

Result<std::string> answer_text(Result<json::JsonValue> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return json::serialize(*answer);
}

Result<std::string> inspect_or_edit_probed(const CallerStream& stream, const ParsedEdits* edits) {
  const audiometa::ReadOptions options = media_read_options();
  CallerMediaStream caller(stream);
  audiometa::ReadAheadStream media(caller, kInspectionWindowBytes);

  auto probed = audiometa::probe_file_type(media, options);
  if (!probed) return std::unexpected(std::move(probed.error().message));
  // A container told by its signature at the start of a file, found after
  // leading ID3v2 tags, is no file of the probed kinds: typed by a frame
  // sync in its audio, it would become that container once an edit took
  // the ID3v2 tag away.
  auto audio_at = audiometa::skip_leading_id3v2(media, 0, audiometa::kMaxLeadingId3Tags);
  if (!audio_at) return std::unexpected(std::move(audio_at.error().message));
  if (*audio_at > 0) {
    auto head = audiometa::read_up_to(media, *audio_at, 16);
    if (!head) return std::unexpected(std::move(head.error().message));
    std::uint8_t bytes[16] = {};
    std::memcpy(bytes, head->data(), head->size());
    if (sniff_container(bytes) != SniffedContainer::None)
      return std::unexpected(audiometa::parse_failure_text(std::nullopt));
  }
  if (*probed && (*probed)->kind == audiometa::FileKind::Mp4)
    return with_document(stream, edits, [&](const json::JsonValue* doc) {
      return inspect_or_edit_mp4(stream, doc);
    });
  if (!*probed) return std::unexpected(audiometa::parse_failure_text(std::nullopt));

  const audiometa::TagKind primary = audiometa::primary_tag_kind(**probed);
  std::optional<audiometa::TaggedMedia> tagged;
  std::optional<audiometa::VorbisComments> comments;
  if (primary == audiometa::TagKind::VorbisComments) {
    // The tags and the native comment block come from one read: reading the
    // comments again from the start would only repeat it, byte for byte,
    // and fail with the same text.
    auto read = audiometa::read_tagged_vorbis_file(media, **probed, options);
    if (!read) return std::unexpected(std::move(read.error().message));
    tagged = std::move(read->media);
    comments = std::move(read->comments);
  } else {
    auto read = audiometa::read_tagged_file(media, **probed, options);
    if (!read) return std::unexpected(std::move(read.error().message));
    tagged = std::move(*read);
  }

  if (primary == audiometa::TagKind::Ape) {
    const std::string type_name = audiometa::file_type_name(tagged->file_type);
    return with_document(stream, edits, [&](const json::JsonValue* doc) {
      return inspect_or_edit_ape(stream, type_name, doc);
    });
  }

  if (edits) {
    if (!*edits) return std::unexpected(edits->error());
    return edit_generic_media(stream, std::move(*tagged), primary, std::move(comments), **edits);
  }
  return build_generic_report(*tagged, primary, comments ? &*comments : nullptr);
}

}  // namespace olnar::brelwick
