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
// '=' is skipped. Nothing when a length runs past the bytes.
std::optional<VorbisComments> parse_vorbis_comment_block(std::string_view bytes);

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
