// DSDIFF ("FRM8" form of type "DSD ") read natively: every chunk header is
// walked, the structure the edit path relies on is checked, the small
// metadata chunks are read, and anything unusual becomes a warning that
// makes the file read-only.
//
//   auto model = parse_dff(stream);          // Result<DffModel>
//   if (!model) return std::unexpected(model.error());
//
// Sound data is never looked at: DSD samples are skipped by their size, and
// of DST data only the local chunk headers (and odd pad bytes) are read,
// through a window that also holds the frame bytes between them. Every
// size comes from the file, so each extent is checked by subtraction against
// the range it must lie in before anything is added to it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick {

inline constexpr std::size_t MAX_DFF_CHUNKS = 65536;        // per walked range
inline constexpr std::uint64_t DFF_METADATA_LIMIT = 16777216;  // largest chunk read whole
inline constexpr std::size_t MAX_DST_LOCAL_CHUNKS = 2000000;
inline constexpr std::size_t MAX_DFF_WARNINGS = 128;
inline constexpr std::uint64_t MAX_DST_FRAMES = 1000000;
inline constexpr std::uint64_t MAX_DFF_NATIVE_TEXT = 65536;
inline constexpr std::uint64_t MIN_DFF_STREAM = 16;
inline constexpr std::uint64_t MAX_DFF_STREAM = 4294967296;  // inclusive

// One walked chunk; its data starts at offset + 12 and is followed by one
// pad byte when size is odd.
struct DffChunk {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // the data size as stored, without the pad byte
  std::string id;          // the four bytes as stored
  std::uint64_t data_offset() const { return offset + 12; }
  // Header, data and pad byte.
  std::uint64_t stored_size() const { return 12 + size + (size & 1); }
};

// One "DSTF" frame of DST sound data.
struct DstFrame {
  std::uint64_t data_offset = 0;
  std::uint64_t size = 0;
};

enum class Id3Location { Root, Prop };

struct DffModel {
  std::uint64_t length = 0;
  std::vector<DffChunk> chunks;  // top level, file order
  DffChunk prop;
  std::optional<DffChunk> diin;
  std::optional<DffChunk> dsti;
  std::optional<DffChunk> id3;
  Id3Location id3_location = Id3Location::Root;
  std::string tag;  // the whole data of the ID3 chunk in use; empty without one
  // "title" (DITI) then "artist" (DIAR), only the texts that decoded.
  std::vector<std::pair<std::string, std::string>> native;
  std::vector<DstFrame> dst_frames;  // empty for plain DSD sound
  std::vector<std::string> warnings;
  bool read_only = false;  // exactly when warnings is not empty

  const std::string* native_text(std::string_view name) const;
};

// Exactly `length` bytes from `offset`, or the stream's failure text.
Result<std::string> read_dff_range(const CallerStream& s, std::uint64_t offset,
                                   std::uint64_t length);
// The chunk's data; above DFF_METADATA_LIMIT "DFF metadata exceeds 16 MiB".
Result<std::string> read_dff_chunk_data(const CallerStream& s, const DffChunk& chunk);
// Appends `text` unless MAX_DFF_WARNINGS are held or the same text is.
void push_dff_warning(std::vector<std::string>& warnings, std::string_view text);
Result<DffChunk> read_dff_chunk_header(const CallerStream& s, std::uint64_t a, std::uint64_t b,
                                       std::vector<std::string>& warnings);
// The chunks that tile [start, end) exactly.
Result<std::vector<DffChunk>> walk_dff_chunks(const CallerStream& s, std::uint64_t start,
                                              std::uint64_t end,
                                              std::vector<std::string>& warnings);
// The only chunk of `id`, or "DFF requires one <id> chunk".
Result<DffChunk> require_one_dff_chunk(const std::vector<DffChunk>& chunks, std::string_view id);
// A u32 count and that many printable ASCII bytes.
Result<std::string> decode_dff_native_text(std::string_view data);
Result<std::vector<DstFrame>> parse_dff_dst(const CallerStream& s, const DffChunk& sound,
                                            std::vector<std::string>& warnings);
Result<DffModel> parse_dff(const CallerStream& s);

// id, data size as u64 big-endian, data, and a zero pad byte for odd sizes.
std::string encode_dff_chunk(std::string_view id, std::string_view data);

}  // namespace olnar::brelwick
