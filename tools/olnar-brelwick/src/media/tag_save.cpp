#include "tools/olnar-brelwick/src/media/tag_save.h"

#include "platform/audiometa/write.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/lib/span_writer.h"
#include "tools/olnar-brelwick/src/media/media_stream_adapter.h"

namespace olnar::brelwick {

namespace {

// Every change of size goes through the staged span writer, so the bytes
// behind a tag move in bounded steps and each new span is read back; a span
// above the writer's limit is written in pieces once the stream has grown.
class CallerSpanReplacer final : public audiometa::SpanReplacer {
 public:
  explicit CallerSpanReplacer(const CallerStream& s) : s_(s) {}

  Result<void> replace(std::uint64_t offset, std::uint64_t old_length,
                       std::string_view bytes) override {
    return replace_large_stream_span(s_, offset, old_length, bytes);
  }

 private:
  const CallerStream& s_;
};

// The fixed write options of every save of the tag library.
const audiometa::WriteOptions& media_write_options() {
  static const audiometa::WriteOptions options;
  return options;
}

}  // namespace

std::string save_failure_text(const audiometa::MediaFileType& type) {
  return audiometa::write_failure_text(type);
}

Result<void> save_vorbis_comments(const CallerStream& stream, const audiometa::MediaFileType& type,
                                  const audiometa::VorbisComments& comments) {
  CallerMediaStream media(stream);
  CallerSpanReplacer spans(stream);
  auto saved = audiometa::save_vorbis_comments(media, spans, type, comments, media_write_options());
  if (!saved) return std::unexpected(std::move(saved.error().message));
  return {};
}

Result<void> save_generic_tag(const CallerStream& stream, const audiometa::MediaFileType& type,
                              const audiometa::GenericTag& tag) {
  CallerMediaStream media(stream);
  CallerSpanReplacer spans(stream);
  auto saved = audiometa::save_tag(media, spans, type, tag, media_write_options());
  if (!saved) return std::unexpected(std::move(saved.error().message));
  return {};
}

}  // namespace olnar::brelwick
