// Saving tags: the dispatch by file type and tag kind.
#include "platform/audiometa/write.h"

#include "platform/audiometa/writers.h"
#include "platform/fail.h"

namespace olnar::audiometa {

// Both save functions below pass a type, so they always get the text that names it.
std::string write_failure_text(const std::optional<MediaFileType>& type) {
  if (!type) return "failed to write to file";
  return "failed to write " + file_type_name(*type) + " file";
}

std::expected<void, WriteError> save_tag(Stream& s, SpanReplacer& spans,
                                         const MediaFileType& type, const GenericTag& tag,
                                         const WriteOptions& options) {
  // Starts as a failure that only a matching writer call replaces. A pair without a writer, such
  // as RiffInfo on an Aiff file, therefore ends as an error with no write attempted.
  Result<void> done = std::unexpected(std::string("unsupported"));
  const bool mpeg = type.kind == FileKind::Mpeg || type.kind == FileKind::Aac;
  const bool riff = type.kind == FileKind::Wav || type.kind == FileKind::Aiff;
  switch (tag.kind) {
    case TagKind::Id3v2:
      // A file has one kind, so mpeg and riff are never both true and at most one of the two
      // writers runs.
      if (mpeg) done = save_leading_id3v2(s, spans, tag, options);
      if (riff) done = save_riff_id3v2(s, spans, tag, options);
      break;
    case TagKind::Id3v1:
      if (mpeg) done = save_id3v1(s, spans, tag);
      break;
    case TagKind::Ape:
      // Unlike the other writers here, this one gets no SpanReplacer and works on the stream
      // alone.
      if (mpeg) done = save_ape_at_end(s, tag);
      break;
    case TagKind::RiffInfo:
      if (type.kind == FileKind::Wav) done = save_riff_text(s, spans, tag);
      break;
    case TagKind::AiffText:
      if (type.kind == FileKind::Aiff) done = save_riff_text(s, spans, tag);
      break;
    default:
      break;
  }
  // The writer's own reason is dropped here: an unsupported pair and a failed write give the same
  // text.
  if (!done) return std::unexpected(WriteError{write_failure_text(type)});
  return {};
}

std::expected<void, WriteError> save_vorbis_comments(Stream& s, SpanReplacer& spans,
                                                     const MediaFileType& type,
                                                     const VorbisComments& comments,
                                                     const WriteOptions& options) {
  // The same scheme as in save_tag: a type that is neither Flac nor one of the three Ogg kinds
  // keeps this failure. The Ogg kinds share one writer, which is told the kind but not the
  // options.
  Result<void> done = std::unexpected(std::string("unsupported"));
  if (type.kind == FileKind::Flac) done = save_flac_comments(s, spans, comments, options);
  if (type.kind == FileKind::Vorbis || type.kind == FileKind::Opus || type.kind == FileKind::Speex)
    done = save_ogg_comments(s, spans, type.kind, comments);
  if (!done) return std::unexpected(WriteError{write_failure_text(type)});
  return {};
}

}  // namespace olnar::audiometa
