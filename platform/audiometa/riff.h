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
#include "platform/fail.h"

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
Result<RiffLayout> scan_riff(Stream& s);

// A top-level chunk that text items were read from: a LIST/INFO chunk
// (WAV) or one text chunk (AIFF). Its items are those whose `source` is in
// [first_source, first_source + count).
struct RiffTextChunk {
  std::size_t chunk = 0;  // index in RiffLayout::chunks
  std::uint32_t first_source = 0;
  std::uint32_t count = 0;
  // False when the reader stopped before the end of the list (too many
  // sub-chunks): rendering its items again would lose the rest.
  bool complete = true;
};

struct RiffText {
  std::optional<GenericTag> tag;  // RiffInfo (WAV) or AiffText (AIFF)
  std::vector<RiffTextChunk> chunks;
};

struct RiffTags {
  std::optional<GenericTag> id3v2;
  std::optional<GenericTag> text;  // RiffInfo (WAV) or AiffText (AIFF)
};

// The text tag of a walked layout alone (see read_riff_tags), with the
// chunks each item came from.
Result<RiffText> read_riff_text(Stream& s, const RiffLayout& layout, const ReadOptions& options);

// Reads the tag chunks of a walked layout. Every INFO sub-chunk (WAV) and
// text chunk (AIFF) becomes an item keyed by its chunk id, value = the
// chunk body up to its first zero byte, decoded as UTF-8 when valid and as
// Latin-1 otherwise; `raw` holds the body as stored. The first "id3 " /
// "ID3 " chunk is read as an ID3v2 tag.
Result<RiffTags> read_riff_tags(Stream& s, const RiffLayout& layout, const ReadOptions& options);

}  // namespace olnar::audiometa
