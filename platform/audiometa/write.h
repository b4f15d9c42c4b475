// Writing tags back into a stream.
//
//   MemorySpanReplacer spans(stream);
//   auto saved = save_tag(stream, spans, media.file_type, *media.tag(TagKind::Id3v2));
//   if (!saved) return saved.error().message;   // "failed to write Mpeg file"
//
// Every writer checks and renders everything it will write before the first
// byte changes, so a refused save leaves the stream as it was. Writers never
// load the whole file: a change of size goes through the SpanReplacer, and
// other writes (Ogg page renumbering) go through the stream in bounded
// pieces.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/audiometa/model.h"
#include "platform/audiometa/span_replacer.h"
#include "platform/audiometa/stream.h"

namespace olnar::audiometa {

// What a failed save displays: "failed to write to file" when no file type
// is known, else "failed to write " + file_type_name + " file".
struct WriteError {
  std::string message;
};
std::string write_failure_text(const std::optional<MediaFileType>& type);

// Writes one tag where its format keeps it in a stream of the given type:
// Id3v2 at the start of Mpeg and Aac files and in the "id3 " / "ID3 " chunk
// of Wav and Aiff files; Id3v1 at the end; Ape before an ID3v1 tag at the
// end of Mpeg and Aac files (an unchanged one keeps its stored bytes); RiffInfo in the LIST/INFO chunk; AiffText in
// NAME/AUTH/"(c) "/ANNO chunks. A tag without items and pictures removes
// the stored one. Items the tag kept from the read are written back as
// stored.
std::expected<void, WriteError> save_tag(Stream& s, SpanReplacer& spans,
                                         const MediaFileType& type, const GenericTag& tag,
                                         const WriteOptions& options = {});

// Writes a native comment block into a Flac (the comment block and one
// PICTURE block per picture, in place when the padding allows, else moving
// the audio once) or Ogg Vorbis, Opus or Speex stream (the comment packet,
// the header pages repaginated and later pages renumbered when their count
// changes). Pictures that are still exactly what the stream's PICTURE
// blocks or picture comments read as keep those blocks or comments as
// stored, where they stand; otherwise the stored ones go and each picture
// is written anew (FLAC: after the comment block; Ogg: as a picture comment
// after the other comments). Refused before writing when the comment block
// or a picture block exceeds 16,777,215 bytes (FLAC) or the comment packet
// exceeds 16 MiB (Ogg).
std::expected<void, WriteError> save_vorbis_comments(Stream& s, SpanReplacer& spans,
                                                     const MediaFileType& type,
                                                     const VorbisComments& comments,
                                                     const WriteOptions& options = {});

}  // namespace olnar::audiometa
