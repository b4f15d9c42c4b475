// Writing the comment packet of an Ogg Vorbis, Opus or Speex stream: the
// header pages after the first are laid out anew, and when their count
// changes every later page of the stream gets its sequence number and CRC
// renumbered. Granule positions and audio packets are not touched.
#include <vector>

#include "platform/audiometa/ogg.h"
#include "platform/audiometa/vorbis_comment.h"
#include "platform/audiometa/writers.h"
#include "platform/bytes/checksums.h"
#include "platform/bytes/cursor.h"

namespace olnar::audiometa {
namespace {

using Failed = std::unexpected<std::string>;

constexpr std::uint64_t kMaxCommentPacket = 16777216;
constexpr std::uint8_t kContinued = 0x01;
constexpr std::uint64_t kNoGranule = ~std::uint64_t{0};
constexpr std::size_t kMaxSegments = 255;
// Pages of a stream renumbered at most (a 4 GiB stream of 4 KiB pages).
constexpr std::size_t kMaxPages = 1u << 21;

std::string page_bytes(std::uint8_t flags, std::uint64_t granule, std::uint32_t serial,
                       std::uint32_t sequence, std::string_view lacing, std::string_view body) {
  std::string p = "OggS";
  p += '\0';
  p += static_cast<char>(flags);
  bytes::append_u64le(p, granule);
  bytes::append_u32le(p, serial);
  bytes::append_u32le(p, sequence);
  bytes::append_u32le(p, 0);
  p += static_cast<char>(lacing.size());
  p += lacing;
  p += body;
  bytes::store_u32le(p.data() + 22, bytes::crc32_ogg(p));
  return p;
}

// Lays packets out on pages of at most 255 segments; the last page ends
// with the last packet.
std::vector<std::string> paginate(const std::vector<std::string_view>& packets, std::uint32_t serial,
                                  std::uint32_t first_sequence) {
  std::vector<std::string> pages;
  std::string lacing;
  std::string body;
  bool continued = false;     // the current page starts inside a packet
  bool packet_ended = false;  // some packet ends on the current page
  auto flush = [&](bool next_continued) {
    pages.push_back(page_bytes(continued ? kContinued : 0, packet_ended ? 0 : kNoGranule, serial,
                               first_sequence + static_cast<std::uint32_t>(pages.size()), lacing,
                               body));
    lacing.clear();
    body.clear();
    continued = next_continued;
    packet_ended = false;
  };
  for (std::string_view packet : packets) {
    std::size_t at = 0;
    for (;;) {
      const std::size_t n = std::min<std::size_t>(255, packet.size() - at);
      lacing += static_cast<char>(n);
      body.append(packet.substr(at, n));
      at += n;
      const bool ends = n < 255;
      if (ends) packet_ended = true;
      if (lacing.size() == kMaxSegments) flush(!ends);
      if (ends) break;
    }
  }
  if (!lacing.empty()) flush(false);
  return pages;
}

struct PageHead {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t serial = 0;
};

// Walks the page headers from `pos` to the end of the stream without
// reading bodies; fails at anything that is not a page.
std::expected<std::vector<PageHead>, std::string> walk_pages(Stream& s, std::uint64_t pos) {
  auto length = s.length();
  if (!length) return Failed(length.error().message);
  std::vector<PageHead> pages;
  while (pos < *length) {
    if (pages.size() >= kMaxPages) return Failed("too many pages");
    auto header = read_at(s, pos, kOggPageHeaderSize);
    if (!header) return Failed(header.error().message);
    bytes::Cursor c(*header);
    auto magic = c.take(4);
    if (*magic != "OggS") return Failed("not a page");
    c.skip(10);
    const std::uint32_t serial = *c.u32le();
    c.skip(8);
    const std::uint8_t segments = *c.u8();
    auto lacing = read_at(s, pos + kOggPageHeaderSize, segments);
    if (!lacing) return Failed(lacing.error().message);
    std::uint64_t body = 0;
    for (unsigned char l : *lacing) body += l;
    const std::uint64_t size = kOggPageHeaderSize + segments + body;
    if (size > *length - pos) return Failed("page past the end");
    pages.push_back({pos, size, serial});
    pos += size;
  }
  return pages;
}

}  // namespace

Written save_ogg_comments(Stream& s, FileKind kind, const VorbisComments& comments,
                          const WriteOptions& options) {
  const std::size_t header_packets = kind == FileKind::Vorbis ? 3 : 2;
  const std::string_view prefix = ogg_comment_prefix(kind);
  const std::uint64_t size = prefix.size() + vorbis_comment_block_size(comments) +
                             (kind == FileKind::Vorbis ? 1 : 0);
  if (size > kMaxCommentPacket) return Failed("comment packet too large");

  auto headers = read_ogg_header_packets(s, header_packets, kMaxCommentPacket);
  if (!headers) return Failed(headers.error());
  if (headers->last_page_shared) return Failed("audio shares the last header page");
  const std::vector<OggPage>& old_pages = headers->pages;
  if (old_pages.size() < 2) return Failed("comment packet on the first page");
  for (std::size_t i = 1; i < old_pages.size(); ++i)
    if (old_pages[i].offset != old_pages[i - 1].offset + old_pages[i - 1].size())
      return Failed("header pages interleaved with another stream");

  std::string packet(prefix);
  packet += render_vorbis_comment_block(comments);
  if (kind == FileKind::Vorbis) packet += '\x01';
  std::vector<std::string_view> packets = {packet};
  for (std::size_t i = 2; i < header_packets; ++i) packets.push_back(headers->packets[i]);
  const std::vector<std::string> new_pages =
      paginate(packets, headers->serial, old_pages[1].sequence);

  const std::int64_t delta = static_cast<std::int64_t>(new_pages.size()) -
                             static_cast<std::int64_t>(old_pages.size() - 1);
  // The later pages are checked before anything changes.
  std::vector<PageHead> later;
  if (delta != 0) {
    auto walked = walk_pages(s, headers->end);
    if (!walked) return Failed(walked.error());
    later = std::move(*walked);
  }

  std::string bytes;
  for (const std::string& p : new_pages) bytes += p;
  const std::uint64_t start = old_pages[1].offset;
  const std::uint64_t old_span = headers->end - start;
  if (auto r = replace_span(s, start, old_span, bytes, options.move_chunk); !r)
    return Failed(r.error().message);
  if (delta == 0) return {};

  const std::int64_t shift = static_cast<std::int64_t>(bytes.size()) - static_cast<std::int64_t>(old_span);
  std::string page;
  for (const PageHead& h : later) {
    if (h.serial != headers->serial) continue;
    const std::uint64_t at = static_cast<std::uint64_t>(static_cast<std::int64_t>(h.offset) + shift);
    auto read = read_at(s, at, h.size);
    if (!read) return Failed(read.error().message);
    page = std::move(*read);
    bytes::Cursor c(std::string_view(page).substr(18, 4));
    const std::uint32_t sequence = *c.u32le();
    bytes::store_u32le(page.data() + 18, static_cast<std::uint32_t>(sequence + delta));
    bytes::store_u32le(page.data() + 22, 0);
    bytes::store_u32le(page.data() + 22, bytes::crc32_ogg(page));
    if (auto r = write_at(s, at, page); !r) return Failed(r.error().message);
  }
  return {};
}

}  // namespace olnar::audiometa
