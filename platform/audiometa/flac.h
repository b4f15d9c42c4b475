// FLAC metadata blocks: where they are, and the comment and picture blocks
// read into a native comment block.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/audiometa/model.h"
#include "platform/audiometa/stream.h"
#include "platform/fail.h"

namespace olnar::audiometa {

inline constexpr std::uint8_t kFlacStreamInfo = 0;
inline constexpr std::uint8_t kFlacPadding = 1;
inline constexpr std::uint8_t kFlacVorbisComment = 4;
inline constexpr std::uint8_t kFlacPicture = 6;
inline constexpr std::uint8_t kFlacInvalidBlock = 127;
// A block length is 24 bits.
inline constexpr std::uint64_t kMaxFlacBlock = 16777215;
// Blocks walked at most; a stream claiming more is not a FLAC file we read.
inline constexpr std::size_t kMaxFlacBlocks = 4096;

struct FlacBlock {
  std::uint8_t type = 0;
  std::uint64_t offset = 0;  // of its 4-byte header
  std::uint32_t length = 0;  // of its body
};

struct FlacLayout {
  std::uint64_t marker = 0;        // position of "fLaC" (after any ID3v2 tags)
  std::vector<FlacBlock> blocks;   // in stored order; STREAMINFO first
  std::uint64_t audio_offset = 0;  // first byte after the last block
};

// Walks the metadata block headers from the "fLaC" marker (skipping leading
// ID3v2 tags) without reading block bodies. Fails (with a short reason) when
// the marker is missing, the first block is not STREAMINFO, a block runs
// past the stream, or the invalid block type 127 appears.
Result<FlacLayout> scan_flac(Stream& s);

// The VORBIS_COMMENT block (an empty block when there is none; the first
// one when there are several) with every PICTURE block added in stored order
// through VorbisComments::insert_picture, each with its stored information
// and `source` = its block index. Pictures are skipped when
// !options.read_pictures. A block larger than options.max_piece fails.
Result<VorbisComments> read_flac_comments(Stream& s, const FlacLayout& layout,
                                          const ReadOptions& options);

}  // namespace olnar::audiometa
