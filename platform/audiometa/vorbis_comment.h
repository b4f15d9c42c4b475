// The Vorbis comment structure (vendor, then key=value comments, lengths
// little-endian) shared by FLAC and the Ogg codecs, and the picture
// structure of FLAC PICTURE blocks and METADATA_BLOCK_PICTURE comments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audiometa/model.h"

namespace olnar::audiometa {

// Parses a comment structure that fills `bytes` from its start (bytes after
// the last comment, such as a framing bit, are ignored). A comment without
// '=' is kept whole with has_equals false. Nothing when a length runs past
// the bytes.
std::optional<VorbisComments> parse_vorbis_comment_block(std::string_view bytes);

// The bytes of one stored comment: key '=' value, or the key alone.
std::uint64_t stored_comment_size(const VorbisComment& c);

// The comment name Ogg streams keep pictures under; its value is the
// picture structure in base64.
inline constexpr std::string_view kPictureCommentName = "METADATA_BLOCK_PICTURE";
// The picture a comment holds: its name is kPictureCommentName (ASCII case
// ignored) and its value a valid picture structure in base64; else nothing.
std::optional<Picture> decode_picture_comment(const VorbisComment& c);
// The comment that holds `p` (the name in upper case).
VorbisComment picture_comment(const Picture& p);

// The comment structure of `c` (vendor and comments; pictures are not part
// of it). No framing bit.
std::string render_vorbis_comment_block(const VorbisComments& c);
// Its exact size, computed without building it.
std::uint64_t vorbis_comment_block_size(const VorbisComments& c);

// A picture structure: type, MIME, description, width, height, colour
// depth, colour count, data (all lengths and numbers 32-bit big-endian).
// Nothing when it does not fill `bytes` exactly.
std::optional<Picture> parse_picture_structure(std::string_view bytes);
std::string render_picture_structure(const Picture& p);
std::uint64_t picture_structure_size(const Picture& p);

}  // namespace olnar::audiometa
