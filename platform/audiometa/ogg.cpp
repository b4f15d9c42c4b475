/*
 * Reads Ogg pages with their CRC checked, joins their segments into the leading packets of one
 * stream, and parses the second packet as the comment block. read_ogg_comments drives the work:
 * read_ogg_header_packets calls read_ogg_page at growing offsets, and the finished packet loses
 * its prefix before it is parsed. A packet may span pages, so its partial bytes and an in-packet
 * state carry over from page to page. Pictures leave the comment list last, after everything that
 * depends on the block as stored.
 */
#include "platform/audiometa/ogg.h"

#include "platform/audiometa/vorbis_comment.h"
#include "platform/bytes/checksums.h"
#include "platform/bytes/cursor.h"
#include "platform/fail.h"

namespace olnar::audiometa {

std::string_view ogg_comment_prefix(FileKind kind) {
  switch (kind) {
    case FileKind::Vorbis: return std::string_view("\x03vorbis", 7);
    case FileKind::Opus: return "OpusTags";
    // Speex lands here: its empty prefix matches every packet, so the block is parsed from byte 0.
    default: return {};
  }
}

Result<OggPage> read_ogg_page(Stream& s, std::uint64_t offset, std::string& body) {
  auto header = read_at(s, offset, kOggPageHeaderSize);
  if (!header) return fail(header.error().message);
  // The fields add up to exactly 27 bytes (4+1+1+8+4+4+4+1), the segment count being the last.
  bytes::Cursor c(*header);
  auto magic = c.take(4);
  auto version = c.u8();
  auto flags = c.u8();
  auto granule = c.u64le();
  auto serial = c.u32le();
  auto sequence = c.u32le();
  auto crc = c.u32le();
  auto segments = c.u8();
  if (!magic || *magic != "OggS" || !segments) return fail("no Ogg page");
  if (*version != 0) return fail("unknown Ogg version");
  OggPage page;
  page.offset = offset;
  page.flags = *flags;
  page.granule = *granule;
  page.serial = *serial;
  page.sequence = *sequence;
  page.lacing.assign(*segments, '\0');
  // Continues where the header read stopped, so no other read may come between them; the body read
  // below relies on the same order.
  if (auto r = read_exact(s, page.lacing.data(), page.lacing.size()); !r)
    return fail(r.error().message);
  // The unsigned type matters: a 255 read as a signed char would count as -1. The sum is at most
  // 255 * 255 = 65025 bytes.
  for (unsigned char l : page.lacing) page.body_size += l;
  StreamResult<void> read;
  body.resize_and_overwrite(page.body_size, [&](char* p, std::size_t) {
    read = read_exact(s, p, page.body_size);
    // On failure the body becomes empty instead of exposing bytes that were never read.
    return read ? page.body_size : std::size_t{0};
  });
  if (!read) return fail(read.error().message);

  // The CRC is defined over the page with its own field, bytes 22 to 25, set to zero, hence the
  // patched copy.
  std::string zeroed = *header;
  bytes::store_u32le(zeroed.data() + 22, 0);
  std::uint32_t sum = bytes::crc32_ogg(zeroed);
  sum = bytes::crc32_ogg(page.lacing, sum);
  sum = bytes::crc32_ogg(body, sum);
  if (sum != *crc) return fail("Ogg page CRC mismatch");
  return page;
}

Result<OggHeaderPackets> read_ogg_header_packets(Stream& s, std::size_t count,
                                                 std::uint64_t max_piece) {
  // Header pages lie one after another: read them through a window, not
  // with a seek and three reads per page.
  ReadAheadStream ahead(s, 64 * 1024);
  OggHeaderPackets out;
  std::string partial;
  bool in_packet = false;
  std::uint64_t pos = 0;
  std::string body;
  bool first = true;
  // Pages of other streams count towards the limit too, so a long foreign run cannot keep the loop
  // going.
  for (std::size_t pages = 0; out.packets.size() < count; ++pages) {
    if (pages >= kMaxOggHeaderPages) return fail("too many header pages");
    auto page = read_ogg_page(ahead, pos, body);
    if (!page) return std::unexpected(page.error());
    pos += page->size();
    if (first) {
      out.serial = page->serial;
      first = false;
    } else if (page->serial != out.serial) {
      continue;
    }
    const bool continued = page->flags & 1;
    // A page must carry the continued flag exactly when the previous page of this stream ended
    // inside a packet.
    if (continued != in_packet) return fail("packet continuation out of place");
    std::size_t at = 0;
    bool shared = false;
    for (unsigned char l : page->lacing) {
      if (out.packets.size() >= count) {
        shared = true;
        break;
      }
      if (partial.size() + l > max_piece) return fail("header packet exceeds the piece limit");
      partial.append(body, at, l);
      at += l;
      in_packet = true;
      // A segment below 255 ends the packet: 600 bytes are stored as 255, 255, 90, and 510 bytes
      // as 255, 255, 0.
      if (l < 255) {
        out.packets.push_back(std::move(partial));
        partial.clear();
        in_packet = false;
      }
    }
    out.pages.push_back(std::move(*page));
    out.end = pos;
    out.last_page_shared = shared;
  }
  return out;
}

void take_picture_comments(VorbisComments& block) {
  std::vector<VorbisComment> kept;
  kept.reserve(block.comments.size());
  for (std::size_t i = 0; i < block.comments.size(); ++i) {
    if (auto pic = decode_picture_comment(block.comments[i])) {
      // The index counts picture comments as well, so it is the position before any were removed.
      pic->source = static_cast<std::uint32_t>(i);
      block.pictures.push_back(std::move(*pic));
    } else {
      kept.push_back(std::move(block.comments[i]));
    }
  }
  block.comments = std::move(kept);
}

Result<VorbisComments> read_ogg_comments(Stream& s, FileKind kind, const ReadOptions& options) {
  if (kind != FileKind::Vorbis && kind != FileKind::Opus && kind != FileKind::Speex)
    return fail("not an Ogg kind with comments");
  auto packets = read_ogg_header_packets(s, 2, options.max_piece);
  if (!packets) return std::unexpected(packets.error());
  const std::string_view comment = packets->packets[1];
  const std::string_view prefix = ogg_comment_prefix(kind);
  if (!comment.starts_with(prefix)) return fail("no comment packet");
  const std::string_view stored = comment.substr(prefix.size());
  auto block = parse_vorbis_comment_block(stored);
  if (!block) return fail("comment packet damaged");
  // The block's size is computed from its comments, so this must run before pictures are taken
  // out. Data after the block is kept only when the lowest bit of its first byte is set; otherwise
  // it is dropped as padding.
  if (kind == FileKind::Opus) {
    const std::string_view after = stored.substr(vorbis_comment_block_size(*block));
    if (!after.empty() && (static_cast<unsigned char>(after.front()) & 1) != 0)
      block->trailing = std::string(after);
  }
  if (options.read_pictures) take_picture_comments(*block);
  return *block;
}

}  // namespace olnar::audiometa
