// Ogg page reading and header-packet reassembly.
//
// The input is read twice. First as a stream as it is: pages, packets and
// the comment packet give a result or an error, never a crash or a read
// past the stream, and every packet stays within the piece limit. Then its
// bytes become the header packets of a well-formed stream, laid out over
// pages of a size the first byte chooses (so packets span pages and pages
// hold several packets), with a page of another logical stream between
// them: the reader must give back exactly the packets that were written.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/audiometa/ogg.h"
#include "platform/audiometa/vorbis_comment.h"
#include "platform/bytes/checksums.h"
#include "platform/bytes/cursor.h"

namespace {

using namespace olnar::audiometa;
namespace bytes = olnar::bytes;
using olnar::fuzz::check;

std::string page(std::uint8_t flags, std::uint32_t serial, std::uint32_t sequence,
                 const std::string& lacing, const std::string& body) {
  std::string p = "OggS";
  p.push_back('\0');
  p.push_back(static_cast<char>(flags));
  bytes::append_u64le(p, 0);
  bytes::append_u32le(p, serial);
  bytes::append_u32le(p, sequence);
  bytes::append_u32le(p, 0);
  p.push_back(static_cast<char>(lacing.size()));
  p += lacing;
  p += body;
  bytes::store_u32le(p.data() + 22, bytes::crc32_ogg(p));
  return p;
}

// The packets of logical stream 7 over pages of at most `per_page`
// segments; a page of stream 9 follows the first page.
std::string paginate(const std::vector<std::string>& packets, std::size_t per_page) {
  struct Segment {
    std::uint8_t length;
    std::size_t packet;
    std::size_t at;
  };
  std::vector<Segment> segments;
  for (std::size_t k = 0; k < packets.size(); ++k) {
    std::size_t at = 0;
    for (;;) {
      const std::size_t n = packets[k].size() - at < 255 ? packets[k].size() - at : 255;
      segments.push_back({static_cast<std::uint8_t>(n), k, at});
      at += n;
      if (n < 255) break;
    }
  }
  std::string out;
  std::uint32_t sequence = 0;
  bool continued = false;
  for (std::size_t first = 0; first < segments.size(); first += per_page) {
    std::string lacing, body;
    const std::size_t last = first + per_page < segments.size() ? first + per_page : segments.size();
    for (std::size_t i = first; i < last; ++i) {
      lacing.push_back(static_cast<char>(segments[i].length));
      body.append(packets[segments[i].packet], segments[i].at, segments[i].length);
    }
    const std::uint8_t flags = (continued ? 1 : 0) | (first == 0 ? 2 : 0);
    out += page(flags, 7, sequence++, lacing, body);
    if (first == 0) out += page(2, 9, 0, std::string(1, '\3'), "abc");
    continued = segments[last - 1].length == 255;
  }
  return out;
}

void read_as_stream(std::string input) {
  MemoryStream s(std::move(input), false);
  std::string body;
  if (auto p = read_ogg_page(s, 0, body)) {
    check(body.size() == p->body_size && p->size() <= s.bytes().size());
  }
  if (auto h = read_ogg_header_packets(s, 3, 4096)) {
    check(h->packets.size() == 3 && h->end <= s.bytes().size());
    for (const std::string& packet : h->packets) check(packet.size() <= 4096);
    for (const OggPage& p : h->pages) check(p.serial == h->serial);
  }
  ReadOptions small;
  small.max_piece = 4096;
  for (FileKind kind : {FileKind::Vorbis, FileKind::Opus, FileKind::Speex})
    (void)read_ogg_comments(s, kind, small);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  read_as_stream(std::string(input));
  if (size < 2) return 0;

  constexpr FileKind kKinds[] = {FileKind::Vorbis, FileKind::Opus, FileKind::Speex};
  const FileKind kind = kKinds[data[0] % 3];
  const std::size_t per_page = 1 + data[1] % 8;
  // Packet 1 carries the input (behind the comment prefix); the rest of the
  // input, cut at a point the input chooses, is packet 2.
  const std::string_view rest = input.substr(2);
  const std::size_t cut = rest.empty() ? 0 : data[0] * 7u % (rest.size() + 1);
  std::vector<std::string> packets = {
      kind == FileKind::Vorbis ? std::string("\x01vorbis", 7)
      : kind == FileKind::Opus ? std::string("OpusHead")
                               : std::string("Speex   "),
      std::string(ogg_comment_prefix(kind)) + std::string(rest.substr(0, cut)),
      std::string(rest.substr(cut)),
  };
  MemoryStream s(paginate(packets, per_page), false);
  auto read = read_ogg_header_packets(s, 3, 1 << 20);
  check(read.has_value() && read->packets == packets && read->serial == 7);
  check(read->end <= s.bytes().size());

  // A limit one byte below the largest packet refuses the stream.
  std::size_t largest = 0;
  for (const std::string& p : packets) largest = p.size() > largest ? p.size() : largest;
  if (largest > 0) check(!read_ogg_header_packets(s, 3, largest - 1).has_value());

  // The comment packet reads as its block does on its own.
  auto comments = read_ogg_comments(s, kind, ReadOptions{});
  auto block = parse_vorbis_comment_block(rest.substr(0, cut));
  check(comments.has_value() == block.has_value());
  if (comments) check(comments->vendor == block->vendor && comments->comments == block->comments);
  return 0;
}
