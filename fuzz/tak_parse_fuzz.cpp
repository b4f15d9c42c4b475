// The TAK stream parse on arbitrary bytes: no crash, no read past the
// input, and a layout whose tag span lies inside the stream, after the
// metadata, with a tag that serialises to bytes that read back as itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/audiometa/apev2.h"
#include "platform/bytes/checksums.h"
#include "tools/olnar-brelwick/src/tak/tak.h"

namespace {

using namespace olnar;

void check(bool ok) {
  if (!ok) std::abort();
}

void exercise(const std::string& bytes) {
  audiometa::MemoryStream io(bytes);
  auto layout = brelwick::parse_tak(io);
  if (!layout) return;
  check(layout->ape_offset + layout->ape_size <= bytes.size());
  check(layout->ape_size == 0 || !layout->tag.items.empty() || layout->ape_size >= 32);
  auto out = audiometa::ape_tag_to_bytes(layout->tag);
  if (out) check(audiometa::verify_ape_tag_bytes(*out, layout->tag).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  exercise(input);
  // The same bytes behind a signature and a valid stream information block,
  // so the parse gets past its first checks.
  static const std::string head = [] {
    std::string info(10, '\x11');
    const std::uint32_t crc = bytes::crc24_tak(info);
    for (int i = 0; i < 3; ++i) info.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    return std::string("tBaK\x01\x0d\x00\x00", 8) + info;
  }();
  exercise(head + input);
  return 0;
}
