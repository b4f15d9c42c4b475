// DSF (DSD Stream File) read natively: the fixed 92-byte prefix of the
// "DSD ", "fmt " and "data" chunks is checked against the stream, the ID3v2
// tag behind the audio is located through the metadata pointer and bounded,
// and every condition the editor cannot reproduce exactly becomes a warning
// that makes the file read-only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick {

inline constexpr std::uint64_t DSF_PREFIX_SIZE = 92;
inline constexpr std::uint64_t MAX_DSF_STREAM = 4294967296;  // inclusive
// The tag region may hold a 16 MiB tag body and its 10-byte header.
inline constexpr std::uint64_t MAX_DSF_METADATA = 16777226;

struct DsfModel {
  std::string tag_region;  // metadata pointer .. end of stream; empty without a tag
  std::vector<std::string> warnings;
  std::uint64_t length = 0;
  std::uint64_t tag_offset = 0;  // the metadata pointer, or the data end without a tag
  std::uint64_t tag_length = 0;  // from the tag's header; 0 without a tag
  bool read_only = false;        // exactly when warnings is not empty
};

// Exactly `length` bytes from `offset`, or the stream's failure text.
Result<std::string> read_dsf_range(const CallerStream& s, std::uint64_t offset,
                                   std::uint64_t length);
Result<DsfModel> parse_dsf(const CallerStream& s);

}  // namespace olnar::brelwick
