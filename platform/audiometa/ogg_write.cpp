// Writing the comment packet of an Ogg Vorbis, Opus or Speex stream: the
// header pages after the first are laid out anew, and when their count
// changes every later page of the stream gets its sequence number and CRC
// renumbered. Granule positions and audio packets are not touched.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audiometa/ogg.h"
#include "platform/audiometa/vorbis_comment.h"
#include "platform/audiometa/writers.h"
#include "platform/bytes/checksums.h"
#include "platform/bytes/cursor.h"
#include "platform/fail.h"

namespace olnar::audiometa {
namespace {

constexpr std::uint64_t kMaxCommentPacket = 16777216;
constexpr std::uint8_t kContinued = 0x01;
constexpr std::uint64_t kNoGranule = ~std::uint64_t{0};
constexpr std::size_t kMaxSegments = 255;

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

// A page header: the fixed 27 bytes and the segment table.
struct PageHead {
  std::uint64_t size = 0;
  std::uint8_t flags = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  std::uint32_t crc = 0;
};

constexpr std::uint8_t kLastPage = 0x04;
constexpr std::uint64_t kMaxPageHead = kOggPageHeaderSize + 255;

// The header of a page from its first bytes (`head`, the fixed 27 bytes and
// the segment table, or fewer at the end of the stream), `room` being the
// bytes from the page's start to the end of the stream; fails for anything
// that is not a whole version-0 page inside the stream.
Result<PageHead> parse_page_head(std::string_view head, std::uint64_t room) {
  bytes::Cursor c(head);
  auto magic = c.take(4);
  auto version = c.u8();
  auto flags = c.u8();
  if (!magic || *magic != "OggS" || !version || *version != 0 || !flags) return fail("not a page");
  c.skip(8);
  auto serial = c.u32le();
  auto sequence = c.u32le();
  auto crc = c.u32le();
  auto segments = c.u8();
  if (!segments) return fail("not a page");
  auto lacing = c.take(*segments);
  if (!lacing) return fail("page past the end");
  std::uint64_t body = 0;
  for (unsigned char l : *lacing) body += l;
  PageHead h{kOggPageHeaderSize + *segments + body, *flags, *serial, *sequence, *crc};
  if (h.size > room) return fail("page past the end");
  return h;
}

// Later pages are walked in windows of this size: one read (and for a
// renumbering one write) per window instead of several per page.
constexpr std::uint64_t kPageWindow = 1 << 20;

// Walks the pages from `pos` to the end of the stream window by window,
// handing each page's header and its offset in the window to `visit`, which
// answers false to stop. A page whose header crosses the window's end
// starts the next window. `after_window` sees each window once its pages
// are visited (and may write it back). Fails at anything that is not a page.
template <typename Visit, typename AfterWindow>
Result<void> walk_page_windows(Stream& s, std::uint64_t pos, std::uint64_t length, Visit visit,
                               AfterWindow after_window) {
  std::string window;
  bool stop = false;
  while (pos < length && !stop) {
    const std::uint64_t want = std::min(kPageWindow, length - pos);
    window.resize(static_cast<std::size_t>(want));
    if (auto p = s.seek(pos); !p) return fail(p.error().message);
    if (auto r = read_exact(s, window.data(), want); !r) return fail(r.error().message);
    const bool reaches_end = pos + want == length;
    std::uint64_t at = 0;
    while (at < want) {
      if (!reaches_end && want - at < kMaxPageHead) break;
      auto h = parse_page_head(std::string_view(window).substr(static_cast<std::size_t>(at)),
                               length - pos - at);
      if (!h) return std::unexpected(h.error());
      if (!visit(*h, window, at)) {
        stop = true;
        break;
      }
      at += h->size;
    }
    if (auto r = after_window(pos, window); !r) return r;
    pos += at;
  }
  return {};
}

// The page CRC has no initial value and no final complement, so it is
// linear: changing bytes 18 to 21 (the sequence number) of a page of n
// bytes changes its CRC by the CRC of those four changed bytes followed by
// n - 22 zero bytes. That shift over zero bytes is a linear map of the CRC
// register, kept here as its powers of two, so a page is renumbered from its
// header alone and its body is never read.
class ZeroShift {
 public:
  ZeroShift() {
    // One zero byte, as the image of each register bit.
    std::array<std::uint32_t, 32> one{};
    for (int bit = 0; bit < 32; ++bit)
      one[bit] = bytes::crc32_ogg(std::string_view("\0", 1), std::uint32_t{1} << bit);
    powers_[0] = one;
    for (std::size_t k = 1; k < powers_.size(); ++k)
      for (int bit = 0; bit < 32; ++bit)
        powers_[k][bit] = apply(powers_[k - 1], powers_[k - 1][bit]);
  }
  // The register after `n` zero bytes (n below 2^32).
  std::uint32_t shift(std::uint32_t crc, std::uint64_t n) const {
    for (std::size_t k = 0; k < powers_.size() && n != 0; ++k, n >>= 1)
      if (n & 1) crc = apply(powers_[k], crc);
    return crc;
  }

 private:
  static std::uint32_t apply(const std::array<std::uint32_t, 32>& m, std::uint32_t v) {
    std::uint32_t out = 0;
    for (int bit = 0; v != 0; ++bit, v >>= 1)
      if (v & 1) out ^= m[bit];
    return out;
  }
  std::array<std::array<std::uint32_t, 32>, 32> powers_{};
};

// The stored CRC of a page whose sequence number changes from `from` to
// `to`: a CRC that was wrong stays wrong by the same bits.
std::uint32_t renumbered_crc(const ZeroShift& zeros, const PageHead& h, std::uint32_t to) {
  std::string changed;
  bytes::append_u32le(changed, h.sequence ^ to);
  return h.crc ^ zeros.shift(bytes::crc32_ogg(changed), h.size - 22);
}

// Walks the pages from `pos` to the end of the stream, headers only; fails
// at anything that is not a page. Nothing is kept.
Result<void> check_pages(Stream& s, std::uint64_t pos, std::uint64_t length) {
  return walk_page_windows(
      s, pos, length, [](const PageHead&, std::string&, std::uint64_t) { return true; },
      [](std::uint64_t, const std::string&) -> Result<void> { return {}; });
}

// Adds `delta` to the sequence number of every page of `serial` from `pos`
// up to and including its last page (a later chained stream may reuse the
// serial), fixing each CRC. The 8 changed bytes of each page are patched in
// the window, and the window is written back from its first patch to its
// last: every page changes, so that is one write instead of one per page.
Result<void> renumber_pages(Stream& s, std::uint64_t pos, std::uint32_t serial,
                            std::int64_t delta) {
  auto length = s.length();
  if (!length) return fail(length.error().message);
  const ZeroShift zeros;
  // The window's first and last patched bytes; first == kNone: none yet.
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::uint64_t first = kNone;
  std::uint64_t last = 0;
  return walk_page_windows(
      s, pos, *length,
      [&](const PageHead& h, std::string& window, std::uint64_t at) {
        if (h.serial != serial) return true;
        const auto to = static_cast<std::uint32_t>(h.sequence + static_cast<std::uint32_t>(delta));
        char* p = window.data() + at;
        bytes::store_u32le(p + 18, to);
        bytes::store_u32le(p + 22, renumbered_crc(zeros, h, to));
        if (first == kNone) first = at;
        last = at + 26;
        return (h.flags & kLastPage) == 0;
      },
      [&](std::uint64_t window_pos, const std::string& window) -> Result<void> {
        if (first == kNone) return {};
        const std::uint64_t from = first;
        first = kNone;
        const std::string_view patched = std::string_view(window).substr(
            static_cast<std::size_t>(from), static_cast<std::size_t>(last - from));
        if (auto r = write_at(s, window_pos + from, patched); !r) return fail(r.error().message);
        return {};
      });
}

// The picture comments of the stored comment packet, with their indexes
// among its comments, when `pictures` is exactly what they read as
// (take_picture_comments): picture for picture the comment it came from,
// its content and its stored information. Nothing otherwise.
std::optional<std::vector<std::pair<std::size_t, VorbisComment>>> stored_picture_comments(
    std::string_view packet, std::string_view prefix, const std::vector<Picture>& pictures) {
  if (pictures.empty() || !packet.starts_with(prefix)) return std::nullopt;
  auto block = parse_vorbis_comment_block(packet.substr(prefix.size()));
  if (!block) return std::nullopt;
  std::vector<std::pair<std::size_t, VorbisComment>> out;
  for (std::size_t i = 0; i < block->comments.size(); ++i) {
    auto decoded = decode_picture_comment(block->comments[i]);
    if (!decoded) continue;
    if (out.size() == pictures.size()) return std::nullopt;
    const Picture& p = pictures[out.size()];
    if (p.source != i || !p.same_content(*decoded) || p.info != decoded->info) return std::nullopt;
    out.emplace_back(i, std::move(block->comments[i]));
  }
  if (out.size() != pictures.size()) return std::nullopt;
  return out;
}

}  // namespace

Result<void> save_ogg_comments(Stream& s, SpanReplacer& spans, FileKind kind,
                               const VorbisComments& comments) {
  // Pictures are stored as picture comments after the other comments.
  VorbisComments stored;
  stored.vendor = comments.vendor;
  stored.comments = comments.comments;
  for (const Picture& p : comments.pictures) {
    if (picture_structure_size(p) > kMaxCommentPacket) return fail("picture too large");
    stored.comments.push_back(picture_comment(p));
  }
  const std::size_t header_packets = kind == FileKind::Vorbis ? 3 : 2;
  const std::string_view prefix = ogg_comment_prefix(kind);
  const std::string_view trailing =
      kind == FileKind::Opus ? std::string_view(comments.trailing) : std::string_view();
  const std::uint64_t size = prefix.size() + vorbis_comment_block_size(stored) +
                             (kind == FileKind::Vorbis ? 1 : 0) + trailing.size();
  if (size > kMaxCommentPacket) return fail("comment packet too large");

  auto headers = read_ogg_header_packets(s, header_packets, kMaxCommentPacket);
  if (!headers) return fail(headers.error());
  // Pictures the edit left as they were keep their stored comments where
  // they stood (a picture comment renders back to the same size, so the
  // size checked above holds).
  if (auto kept = stored_picture_comments(headers->packets[1], prefix, comments.pictures)) {
    stored.comments = comments.comments;
    for (auto& [at, comment] : *kept)
      stored.comments.insert(stored.comments.begin() +
                                 static_cast<std::ptrdiff_t>(std::min(at, stored.comments.size())),
                             std::move(comment));
  }
  if (headers->last_page_shared) return fail("audio shares the last header page");
  const std::vector<OggPage>& old_pages = headers->pages;
  if (old_pages.size() < 2) return fail("comment packet on the first page");
  if (old_pages[0].lacing.empty() || static_cast<unsigned char>(old_pages[0].lacing.back()) == 255 ||
      old_pages[0].lacing.size() != 1)
    return fail("comment packet starts on the first page");
  for (std::size_t i = 1; i < old_pages.size(); ++i)
    if (old_pages[i].offset != old_pages[i - 1].offset + old_pages[i - 1].size())
      return fail("header pages interleaved with another stream");

  std::string packet(prefix);
  packet += render_vorbis_comment_block(stored);
  if (kind == FileKind::Vorbis) packet += '\x01';
  packet += trailing;
  std::vector<std::string_view> packets = {packet};
  for (std::size_t i = 2; i < header_packets; ++i) packets.push_back(headers->packets[i]);
  const std::vector<std::string> new_pages =
      paginate(packets, headers->serial, old_pages[1].sequence);

  const std::int64_t delta = static_cast<std::int64_t>(new_pages.size()) -
                             static_cast<std::int64_t>(old_pages.size() - 1);
  // The later pages are checked before anything changes.
  auto length = s.length();
  if (!length) return fail(length.error().message);
  if (delta != 0)
    if (auto r = check_pages(s, headers->end, *length); !r) return r;

  std::string bytes;
  for (const std::string& p : new_pages) bytes += p;
  const std::uint64_t start = old_pages[1].offset;
  const std::uint64_t old_span = headers->end - start;
  if (auto r = spans.replace(start, old_span, bytes); !r) return r;
  if (delta == 0) return {};
  return renumber_pages(s, start + bytes.size(), headers->serial, delta);
}

}  // namespace olnar::audiometa
