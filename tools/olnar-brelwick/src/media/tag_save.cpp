#include "tools/olnar-brelwick/src/media/tag_save.h"

#include <cstdint>
#include <string>
#include <utility>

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

// The caller's stream with a note of whether any callback answered negative
// (failed or was cancelled): a save that fails after that failed in the
// stream, not by refusing, and may have written part or all of the tag.
class WatchedCallerStream {
 public:
  explicit WatchedCallerStream(const CallerStream& s)
      : inner_(s), stream_{&WatchedCallerStream::serve, this, s.writable} {}
  WatchedCallerStream(const WatchedCallerStream&) = delete;
  WatchedCallerStream& operator=(const WatchedCallerStream&) = delete;

  const CallerStream& stream() const { return stream_; }
  bool failed() const { return failed_; }

 private:
  static std::int64_t serve(void* context, std::int32_t op, std::int64_t offset,
                            std::uint8_t* buffer, std::uint64_t n) {
    auto* self = static_cast<WatchedCallerStream*>(context);
    const std::int64_t r = self->inner_.callback(self->inner_.context, op, offset, buffer, n);
    if (r < 0) self->failed_ = true;
    return r;
  }

  const CallerStream& inner_;
  CallerStream stream_;
  bool failed_ = false;
};

// A save's failure as the caller sees it: the stream's own text when a
// callback failed, else the writer's refusal.
std::unexpected<std::string> save_failure(const WatchedCallerStream& watched,
                                          std::string&& refusal) {
  if (watched.failed()) return std::unexpected(std::string(kStreamFailedText));
  return std::unexpected(std::move(refusal));
}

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
  WatchedCallerStream watched(stream);
  CallerMediaStream media(watched.stream());
  CallerSpanReplacer spans(watched.stream());
  auto saved = audiometa::save_vorbis_comments(media, spans, type, comments, media_write_options());
  if (!saved) return save_failure(watched, std::move(saved.error().message));
  return {};
}

Result<void> save_generic_tag(const CallerStream& stream, const audiometa::MediaFileType& type,
                              const audiometa::GenericTag& tag) {
  WatchedCallerStream watched(stream);
  CallerMediaStream media(watched.stream());
  CallerSpanReplacer spans(watched.stream());
  auto saved = audiometa::save_tag(media, spans, type, tag, media_write_options());
  if (!saved) return save_failure(watched, std::move(saved.error().message));
  return {};
}

}  // namespace olnar::brelwick
