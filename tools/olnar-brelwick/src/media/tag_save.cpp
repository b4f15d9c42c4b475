#include "tools/olnar-brelwick/src/media/tag_save.h"

#include <algorithm>

#include "platform/audiometa/write.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/lib/span_writer.h"
#include "tools/olnar-brelwick/src/media/media_stream_adapter.h"

namespace olnar::brelwick {

namespace {

// Every change of size goes through the staged span writer, so the bytes
// behind a tag move in bounded steps and each new span is read back. A span
// above the writer's limit is put in as several spans: the first replaces
// the old bytes, the rest are inserted behind it, one after another.
class CallerSpanReplacer final : public audiometa::SpanReplacer {
 public:
  explicit CallerSpanReplacer(const CallerStream& s) : s_(s) {}

  Result<void> replace(std::uint64_t offset, std::uint64_t old_length,
                       std::string_view bytes) override {
    std::uint64_t done = std::min<std::uint64_t>(bytes.size(), kMaxStagedSpan);
    if (auto r = replace_stream_span(s_, offset, old_length, bytes.substr(0, done)); !r) return r;
    while (done < bytes.size()) {
      const std::uint64_t piece = std::min<std::uint64_t>(bytes.size() - done, kMaxStagedSpan);
      if (auto r = replace_stream_span(s_, offset + done, 0, bytes.substr(done, piece)); !r)
        return r;
      done += piece;
    }
    return {};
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
