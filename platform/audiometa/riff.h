// RIFF/WAVE and FORM/AIFF chunk walks and the tags their chunks hold: the
// LIST/INFO text chunks of WAV, the NAME/AUTH/"(c) "/ANNO chunks of AIFF,
// and the ID3v2 tag in an "id3 " / "ID3 " chunk of either.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/audiometa/model.h"
#include "platform/audiometa/stream.h"

namespace olnar::audiometa {

// Top-level chunks walked at most.
inline constexpr std::size_t kMaxRiffChunks = 4096;

struct RiffChunk {
  std::string id;            // 4 bytes as stored
  std::uint64_t offset = 0;  // of its 8-byte header
  std::uint32_t size = 0;    // of its body, without the pad byte
  // The body runs past the end of the form or the stream.
  bool truncated = false;
};

struct RiffLayout {
  bool big_endian = false;       // FORM (AIFF) sizes are big-endian
  std::uint64_t form_offset = 0;  // of "RIFF" / "FORM"
  std::uint32_t form_size = 0;   // as stored
  std::string form_type;         // "WAVE", "AIFF", "AIFC"
  std::vector<RiffChunk> chunks; // top level, in stored order
};

// Walks the top-level chunk headers (no bodies are read). Fails when the
// stream does not start with a RIFF/WAVE or FORM/AIFF(C) header. A chunk
// running past the end of the stream ends the walk (it is listed with
// `truncated`).
std::expected<RiffLayout, std::string> scan_riff(Stream& s);

struct RiffTags {
  std::optional<GenericTag> id3v2;
  std::optional<GenericTag> text;  // RiffInfo (WAV) or AiffText (AIFF)
};

// Reads the tag chunks of a walked layout. Every INFO sub-chunk (WAV) and
// text chunk (AIFF) becomes an item keyed by its chunk id, value = the
// chunk body up to its first zero byte, decoded as UTF-8 when valid and as
// Latin-1 otherwise; `raw` holds the body as stored. The first "id3 " /
// "ID3 " chunk is read as an ID3v2 tag.
std::expected<RiffTags, std::string> read_riff_tags(Stream& s, const RiffLayout& layout,
                                                    const ReadOptions& options);

}  // namespace olnar::audiometa
