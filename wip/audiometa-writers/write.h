// Writing tags back into a stream.
//
//   auto saved = save_tag(stream, media.file_type, *media.tag(TagKind::Id3v2));
//   if (!saved) return saved.error().message;   // "failed to write Mpeg file"
//
// Every writer checks and renders everything it will write before the first
// byte changes, so a refused save leaves the stream as it was. Writers never
// load the whole file: the bytes behind a tag that changes size are moved in
// steps of a bounded buffer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audiometa/model.h"
#include "platform/audiometa/stream.h"

namespace olnar::audiometa {

// What a failed save displays: "failed to write to file" when no file type
// is known, else "failed to write " + file_type_name + " file".
struct WriteError {
  std::string message;
};
std::string write_failure_text(const std::optional<MediaFileType>& type);

struct WriteOptions {
  // Padding left after a tag that had to grow (ID3v2, FLAC metadata).
  std::uint64_t padding = 1024;
  // The step of every move of the bytes behind a span.
  std::uint64_t move_chunk = 1048576;
};

// Replaces the `old_length` bytes at `offset` with `bytes`, moving what
// follows in steps of `chunk` bytes and changing the stream's length. The
// stream's length is asked once; offset + old_length must not exceed it.
StreamResult<void> replace_span(Stream& s, std::uint64_t offset, std::uint64_t old_length,
                                std::string_view bytes, std::uint64_t chunk = 1048576);

// Writes one tag where its format keeps it in a stream of the given type:
// Id3v2 at the start of Mpeg and Aac files and in the "id3 " / "ID3 " chunk
// of Wav and Aiff files; Id3v1 at the end; Ape before an ID3v1 tag at the
// end of Mpeg and Aac files; RiffInfo in the LIST/INFO chunk; AiffText in
// NAME/AUTH/"(c) "/ANNO chunks. A tag without items and pictures removes
// the stored one. Items the tag kept from the read are written back as
// stored.
std::expected<void, WriteError> save_tag(Stream& s, const MediaFileType& type,
                                         const GenericTag& tag, const WriteOptions& options = {});

// Writes a native comment block into a Flac (the comment block and one
// PICTURE block per picture, in place when the padding allows, else moving
// the audio once) or Ogg Vorbis, Opus or Speex stream (the comment packet,
// the header pages repaginated and later pages renumbered when their count
// changes). Refused before writing when the comment block or a picture
// block exceeds 16,777,215 bytes (FLAC) or the comment packet exceeds 16 MiB
// (Ogg).
std::expected<void, WriteError> save_vorbis_comments(Stream& s, const MediaFileType& type,
                                                     const VorbisComments& comments,
                                                     const WriteOptions& options = {});

}  // namespace olnar::audiometa
