// Reading a stream's tags: one reader per container, chosen by file type.
#include "platform/audiometa/read.h"

namespace olnar::audiometa {

std::expected<TaggedMedia, ReadError> read_tagged_file(Stream& s, const MediaFileType& type,
                                                       const ReadOptions& options) {
  (void)s;
  (void)options;
  return std::unexpected(ReadError{parse_failure_text(type)});
}

std::expected<TaggedMedia, ReadError> read_tagged_file(Stream& s, const ReadOptions& options) {
  auto type = probe_file_type(s, options);
  if (!type || !*type) return std::unexpected(ReadError{parse_failure_text(std::nullopt)});
  return read_tagged_file(s, **type, options);
}

std::expected<VorbisComments, ReadError> read_vorbis_comments(Stream& s,
                                                              const MediaFileType& type,
                                                              const ReadOptions& options) {
  (void)s;
  (void)options;
  return std::unexpected(ReadError{parse_failure_text(type)});
}

GenericTag vorbis_comments_to_tag(const VorbisComments& comments, bool decode_picture_comments) {
  (void)decode_picture_comments;
  GenericTag tag(TagKind::VorbisComments);
  tag.pictures = comments.pictures;
  return tag;
}

}  // namespace olnar::audiometa
