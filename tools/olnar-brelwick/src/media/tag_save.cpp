#include "tools/olnar-brelwick/src/media/tag_save.h"

#include <cstdint>
#include <string>
#include <utility>

#include "platform/audiometa/read.h"
#include "platform/audiometa/staged_stream.h"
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

// The staged stream's replacer, held to the bound the caller's span writer
// keeps, so that no change it took is refused when it is made on the file.
class BoundedSpanReplacer final : public audiometa::SpanReplacer {
 public:
  explicit BoundedSpanReplacer(audiometa::StagedStream& s) : s_(s) {}

  Result<void> replace(std::uint64_t offset, std::uint64_t old_length,
                       std::string_view bytes) override {
    auto length = s_.length();
    if (!length) return fail(std::move(length.error().message));
    if (auto r = check_span_edit_bounds(*length, offset, old_length, bytes.size(),
                                        MAX_MEDIA_STREAM);
        !r)
      return r;
    return s_.spans().replace(offset, old_length, bytes);
  }

 private:
  audiometa::StagedStream& s_;
};

// The caller's stream with a note of whether any callback answered negative
// (failed or was cancelled): a step that fails after that failed in the
// stream, not by refusing.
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

// The fixed write options of every save of the tag library.
const audiometa::WriteOptions& media_write_options() {
  static const audiometa::WriteOptions options;
  return options;
}

}  // namespace

struct StagedSaves::State {
  explicit State(const CallerStream& s) : watched(s), file(watched.stream()), staged(file), spans(staged) {}

  // A step's failure as the caller sees it: the stream's own text when a
  // callback failed, else `refusal`.
  std::unexpected<std::string> failure(std::string refusal) const {
    if (watched.failed()) return std::unexpected(std::string(kStreamFailedText));
    return std::unexpected(std::move(refusal));
  }

  WatchedCallerStream watched;
  CallerMediaStream file;
  audiometa::StagedStream staged;
  BoundedSpanReplacer spans;
};

std::string save_failure_text(const audiometa::MediaFileType& type) {
  return audiometa::write_failure_text(type);
}

StagedSaves::StagedSaves(const CallerStream& stream) : state_(std::make_unique<State>(stream)) {}
StagedSaves::~StagedSaves() = default;

Result<void> StagedSaves::save_tag(const audiometa::MediaFileType& type,
                                   const audiometa::GenericTag& tag) {
  auto saved =
      audiometa::save_tag(state_->staged, state_->spans, type, tag, media_write_options());
  if (!saved) return state_->failure(std::move(saved.error().message));
  return {};
}

Result<void> StagedSaves::save_vorbis(const audiometa::MediaFileType& type,
                                      const audiometa::VorbisComments& comments) {
  auto saved = audiometa::save_vorbis_comments(state_->staged, state_->spans, type, comments,
                                               media_write_options());
  if (!saved) return state_->failure(std::move(saved.error().message));
  return {};
}

Result<void> StagedSaves::check(const audiometa::MediaFileType& type) {
  if (state_->staged.changes().empty()) return {};
  audiometa::StagedStream& staged = state_->staged;
  const std::string refused = save_failure_text(type);
  auto length = staged.length();
  if (!length) return state_->failure(refused);
  if (*length > MAX_MEDIA_STREAM) return fail(kEditedStreamTooLargeText);
  const audiometa::ReadOptions options = media_read_options();
  auto probed = audiometa::probe_file_type(staged, options);
  if (!probed || !*probed || **probed != type) return state_->failure(refused);
  const bool vorbis = audiometa::primary_tag_kind(type) == audiometa::TagKind::VorbisComments;
  const bool reads = vorbis ? audiometa::read_tagged_vorbis_file(staged, type, options).has_value()
                            : audiometa::read_tagged_file(staged, type, options).has_value();
  if (!reads) return state_->failure(refused);
  return {};
}

Result<void> StagedSaves::commit(const audiometa::MediaFileType& type) {
  if (state_->staged.changes().empty()) return {};
  auto same = state_->staged.same_as_base();
  if (!same) return state_->failure(save_failure_text(type));
  if (*same) return {};
  CallerSpanReplacer spans(state_->watched.stream());
  if (auto r = state_->staged.replay(state_->file, spans); !r)
    return state_->failure(save_failure_text(type));
  return {};
}

}  // namespace olnar::brelwick
