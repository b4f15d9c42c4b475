// Ogg pages and the header packets of Vorbis, Opus and Speex streams.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audiometa/model.h"
#include "platform/audiometa/stream.h"
#include "platform/fail.h"

namespace olnar::audiometa {

inline constexpr std::uint64_t kOggPageHeaderSize = 27;
// Pages walked at most while collecting the header packets.
inline constexpr std::size_t kMaxOggHeaderPages = 65536;

struct OggPage {
  std::uint64_t offset = 0;  // of "OggS"
  std::uint8_t flags = 0;    // 1: continued packet, 2: first page, 4: last page
  std::uint64_t granule = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  std::string lacing;        // the segment table
  std::uint64_t body_size = 0;
  std::uint64_t size() const { return kOggPageHeaderSize + lacing.size() + body_size; }
};

// Reads the page at `offset`: header, segment table and body, checking the
// capture pattern, the version and the CRC. `body` receives the page body.
Result<OggPage> read_ogg_page(Stream& s, std::uint64_t offset, std::string& body);

// The first `count` packets of the logical stream that starts the file,
// reassembled across pages (pages of other streams are passed over), and
// the pages they were read from. A packet above max_piece fails.
struct OggHeaderPackets {
  std::vector<std::string> packets;
  std::vector<OggPage> pages;  // every page read, in order, of this stream
  std::uint32_t serial = 0;
  // Where the page after the last header page starts, and whether the last
  // header page also holds the start of a later packet.
  std::uint64_t end = 0;
  bool last_page_shared = false;
};
Result<OggHeaderPackets> read_ogg_header_packets(Stream& s, std::size_t count,
                                                 std::uint64_t max_piece);

// The comment block of an Ogg Vorbis ("\x03vorbis" + block + framing bit),
// Opus ("OpusTags" + block) or Speex (the block alone, second packet)
// stream, with its pictures taken out (see take_picture_comments) when
// options.read_pictures, and for Opus the data after the last comment that
// is to be kept (VorbisComments::trailing). Fails for another file kind or a
// damaged stream.
Result<VorbisComments> read_ogg_comments(Stream& s, FileKind kind, const ReadOptions& options);

// Moves each METADATA_BLOCK_PICTURE comment that decodes to a picture out of
// the comments and into the pictures, in stored order, its `source` being
// its index among the comments as stored. The others stay comments.
void take_picture_comments(VorbisComments& block);

// The comment packet's prefix for a kind: "\x03vorbis", "OpusTags" or empty.
std::string_view ogg_comment_prefix(FileKind kind);

}  // namespace olnar::audiometa
