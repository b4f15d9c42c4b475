// The RIFF/WAVE and FORM/AIFF chunk walk and the tag chunks on arbitrary
// bytes. The first byte chooses the framing: the bytes as they are, behind
// a WAVE header, or behind an AIFF header, and the walk must list chunks end
// to end inside the form, reading headers only. A fourth mode builds a WAVE
// file whose LIST/INFO chunk holds sub-chunks cut from the input: every one
// of them must read back, in order, with its id and its stored bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/audiometa/riff.h"
#include "platform/bytes/cursor.h"
#include "platform/text/text.h"

namespace {

using namespace olnar::audiometa;
namespace bytes = olnar::bytes;
using olnar::fuzz::check;

void walk(const std::string& file) {
  MemoryStream s(file, false);
  auto layout = scan_riff(s);
  if (!layout) return;
  check(s.bytes_read() <= 12 + 8 * layout->chunks.size());
  const std::uint64_t form_end =
      std::min<std::uint64_t>(file.size(), 8 + std::uint64_t{layout->form_size});
  std::uint64_t pos = 12;
  for (std::size_t i = 0; i < layout->chunks.size(); ++i) {
    const RiffChunk& c = layout->chunks[i];
    check(c.offset == pos && c.id.size() == 4 && pos + 8 <= form_end);
    check(c.truncated == (c.size > form_end - pos - 8));
    check(!c.truncated || i + 1 == layout->chunks.size());
    pos += 8 + std::uint64_t{c.size} + (c.size & 1);
  }
  ReadOptions small;
  small.max_piece = 4096;
  auto tags = read_riff_tags(s, *layout, small);
  if (!tags || !tags->text) return;
  check(tags->text->kind == (layout->big_endian ? TagKind::AiffText : TagKind::RiffInfo));
  for (const TagItem& item : tags->text->items) {
    check(item.native_key.size() == 4 && item.raw.size() <= small.max_piece);
    check(item.key == key_from_native(tags->text->kind, item.native_key));
    check(olnar::text::is_valid_utf8(item.text));
  }
}

std::string form(std::string_view magic, std::string_view type, const std::string& body,
                 bool big_endian) {
  std::string out(magic);
  const auto size = static_cast<std::uint32_t>(4 + body.size());
  big_endian ? bytes::append_u32be(out, size) : bytes::append_u32le(out, size);
  out += type;
  out += body;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: walk(rest); return 0;
    case 1: walk(form("RIFF", "WAVE", rest, false)); return 0;
    case 2: walk(form("FORM", "AIFF", rest, true)); return 0;
    default: break;
  }
  // Sub-chunks: a 4-byte id, then a value whose length the next byte gives.
  std::vector<std::pair<std::string, std::string>> subs;
  std::string info = "INFO";
  for (std::size_t at = 0; at + 5 <= rest.size() && subs.size() < 64;) {
    std::string id = rest.substr(at, 4);
    const std::size_t n = static_cast<std::uint8_t>(rest[at + 4]) % 40;
    at += 5;
    std::string value = rest.substr(at, n);
    at += value.size();
    info += id;
    bytes::append_u32le(info, static_cast<std::uint32_t>(value.size()));
    info += value;
    if (value.size() & 1) info.push_back('\0');
    subs.emplace_back(std::move(id), std::move(value));
  }
  std::string list = "LIST";
  bytes::append_u32le(list, static_cast<std::uint32_t>(info.size()));
  list += info;
  const std::string file = form("RIFF", "WAVE", std::string("data\0\0\0\0", 8) + list, false);
  walk(file);
  MemoryStream s(file, false);
  auto layout = scan_riff(s);
  check(layout.has_value() && layout->chunks.size() == 2);
  auto tags = read_riff_tags(s, *layout, ReadOptions{});
  check(tags.has_value() && tags->text.has_value() && !tags->id3v2);
  check(tags->text->items.size() == subs.size());
  for (std::size_t i = 0; i < subs.size(); ++i) {
    check(tags->text->items[i].native_key == subs[i].first);
    check(tags->text->items[i].raw == subs[i].second);
  }
  return 0;
}
