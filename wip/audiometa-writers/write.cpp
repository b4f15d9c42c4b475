// Saving tags: the span mover every writer shares, and the dispatch by file
// type and tag kind.
#include "platform/audiometa/write.h"

#include <algorithm>
#include <vector>

#include "platform/audiometa/writers.h"

namespace olnar::audiometa {

std::string write_failure_text(const std::optional<MediaFileType>& type) {
  if (!type) return "failed to write to file";
  return "failed to write " + file_type_name(*type) + " file";
}

// The tail is moved first and the new bytes are written last, because a longer replacement written
// first would overwrite tail bytes not yet moved. A failing step returns at once and earlier moves
// are not undone, so callers do their own checks beforehand.
StreamResult<void> replace_span(Stream& s, std::uint64_t offset, std::uint64_t old_length,
                                std::string_view bytes, std::uint64_t chunk) {
  auto length = s.length();
  if (!length) return std::unexpected(length.error());
  // Comparing with the remaining length avoids the sum offset + old_length, which could wrap.
  if (offset > *length || old_length > *length - offset)
    return std::unexpected(StreamFailure{"span past the end of the stream"});
  // A chunk of zero would give an empty buffer, and the loops below would never advance.
  chunk = std::max<std::uint64_t>(chunk, 1);
  const std::uint64_t tail_start = offset + old_length;
  const std::uint64_t tail = *length - tail_start;
  const std::uint64_t new_tail_start = offset + bytes.size();
  std::vector<char> buffer(static_cast<std::size_t>(std::min(chunk, std::max<std::uint64_t>(tail, 1))));
  if (new_tail_start > tail_start) {
    // Growing: move the tail back to front, last chunk first.
    std::uint64_t left = tail;
    // Going backwards keeps unread bytes intact. Replacing 10 bytes at 100 with 30, with a 50-byte
    // tail and a chunk of 20, copies 140 to 160, then 120 to 140, then the last 10 bytes from 110
    // to 130.
    while (left > 0) {
      const std::uint64_t n = std::min<std::uint64_t>(left, buffer.size());
      left -= n;
      if (auto r = s.seek(tail_start + left); !r) return std::unexpected(r.error());
      if (auto r = read_exact(s, buffer.data(), n); !r) return std::unexpected(r.error());
      if (auto r = write_at(s, new_tail_start + left, std::string_view(buffer.data(), n)); !r)
        return std::unexpected(r.error());
    }
  } else if (new_tail_start < tail_start) {
    // Shrinking: move the tail front to back, then cut the stream.
    for (std::uint64_t done = 0; done < tail;) {
      // Here the destination lies before the source, so going forwards overwrites only the old
      // span and bytes already copied.
      const std::uint64_t n = std::min<std::uint64_t>(tail - done, buffer.size());
      if (auto r = s.seek(tail_start + done); !r) return std::unexpected(r.error());
      if (auto r = read_exact(s, buffer.data(), n); !r) return std::unexpected(r.error());
      if (auto r = write_at(s, new_tail_start + done, std::string_view(buffer.data(), n)); !r)
        return std::unexpected(r.error());
      done += n;
    }
    // Cutting waits until the whole tail has moved, since the last bytes are read from beyond the
    // new end.
    if (auto r = s.set_length(new_tail_start + tail); !r) return std::unexpected(r.error());
  }
  // A replacement of equal length skips both branches and needs only this write.
  if (auto r = write_at(s, offset, bytes); !r) return std::unexpected(r.error());
  return {};
}

std::expected<void, WriteError> save_tag(Stream& s, const MediaFileType& type,
                                         const GenericTag& tag, const WriteOptions& options) {
  // Starts as a failure, so a tag kind that the file type has no writer for is reported as an
  // error and leaves the stream untouched.
  std::expected<void, std::string> done = std::unexpected(std::string("unsupported"));
  const bool mpeg = type.kind == FileKind::Mpeg || type.kind == FileKind::Aac;
  const bool riff = type.kind == FileKind::Wav || type.kind == FileKind::Aiff;
  switch (tag.kind) {
    case TagKind::Id3v2:
      // A file type has one kind, so mpeg and riff are never both true and at most one writer
      // runs.
      if (mpeg) done = save_leading_id3v2(s, tag, options);
      if (riff) done = save_riff_id3v2(s, tag, options);
      break;
    case TagKind::Id3v1:
      if (mpeg) done = save_id3v1(s, tag);
      break;
    case TagKind::Ape:
      if (mpeg) done = save_ape_at_end(s, tag);
      break;
    case TagKind::RiffInfo:
      if (type.kind == FileKind::Wav) done = save_riff_text(s, tag, options);
      break;
    case TagKind::AiffText:
      if (type.kind == FileKind::Aiff) done = save_riff_text(s, tag, options);
      break;
    default:
      break;
  }
  // The writer's own reason is dropped here; the caller sees only the text built from the file
  // type.
  if (!done) return std::unexpected(WriteError{write_failure_text(type)});
  return {};
}

std::expected<void, WriteError> save_vorbis_comments(Stream& s, const MediaFileType& type,
                                                     const VorbisComments& comments,
                                                     const WriteOptions& options) {
  // As in save_tag, a file type that matches neither test below keeps this failure, and its text
  // is replaced by the general message.
  std::expected<void, std::string> done = std::unexpected(std::string("unsupported"));
  if (type.kind == FileKind::Flac) done = save_flac_comments(s, comments, options);
  if (type.kind == FileKind::Vorbis || type.kind == FileKind::Opus || type.kind == FileKind::Speex)
    done = save_ogg_comments(s, type.kind, comments, options);
  if (!done) return std::unexpected(WriteError{write_failure_text(type)});
  return {};
}

}  // namespace olnar::audiometa
