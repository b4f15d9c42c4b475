// The ASF handler on generated files in an in-memory file: inspection as the
// attribute lists grow, and one field edit as the packets behind the header
// grow (the whole tail moves when the header changes length).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/handler_rounds.h"
#include "platform/bytes/cursor.h"
#include "tools/olnar-brelwick/src/asf/asf_header.h"

namespace {

using namespace olnar::brelwick;
namespace asf = olnar::brelwick::asf;

std::string object(const asf::Guid& guid, std::string_view body) {
  std::string out(guid.data(), guid.size());
  olnar::bytes::append_u64le(out, body.size() + 24);
  out += body;
  return out;
}

std::string utf16z(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out + std::string(2, '\0');
}

// `records` text attributes, half in Extended Content, half in a Metadata
// Library inside a Header Extension, and `packets` bytes of packets.
std::string asf_file(int records, std::size_t packets) {
  std::string ext, lib;
  olnar::bytes::append_u16le(ext, static_cast<std::uint16_t>(records / 2));
  olnar::bytes::append_u16le(lib, static_cast<std::uint16_t>(records - records / 2));
  for (int i = 0; i < records; ++i) {
    const std::string name = utf16z(i == 0 ? "Title" : "Key" + std::to_string(i % 700));
    const std::string value = utf16z("value " + std::to_string(i));
    if (i < records / 2) {
      olnar::bytes::append_u16le(ext, static_cast<std::uint16_t>(name.size()));
      ext += name;
      olnar::bytes::append_u16le(ext, 0);
      olnar::bytes::append_u16le(ext, static_cast<std::uint16_t>(value.size()));
      ext += value;
    } else {
      for (std::uint16_t v : {0, 0}) olnar::bytes::append_u16le(lib, v);
      olnar::bytes::append_u16le(lib, static_cast<std::uint16_t>(name.size()));
      olnar::bytes::append_u16le(lib, 0);
      olnar::bytes::append_u32le(lib, static_cast<std::uint32_t>(value.size()));
      lib += name + value;
    }
  }
  const std::string library = object(asf::kAsfMetadataLibraryGuid, lib);
  std::string hx_body(asf::kAsfExtensionReservedGuid.data(), 16);
  olnar::bytes::append_u16le(hx_body, 6);
  olnar::bytes::append_u32le(hx_body, static_cast<std::uint32_t>(library.size()));
  hx_body += library;
  const std::string children = object(asf::kAsfExtendedContentGuid, ext) +
                               object(asf::kAsfHeaderExtensionGuid, hx_body);
  const std::string file_id = "FILE-ID-16-BYTES";
  std::string data(asf::kAsfDataGuid.data(), 16);
  olnar::bytes::append_u64le(data, 50 + packets);
  data += file_id;
  olnar::bytes::append_u64le(data, 0);
  olnar::bytes::append_u16le(data, 0x0101);
  data += std::string(packets, '\x55');
  const std::uint64_t header_size = 30 + 104 + children.size();
  std::string props = file_id;
  olnar::bytes::append_u64le(props, header_size + data.size());
  props += std::string(40, '\0');
  olnar::bytes::append_u32le(props, 2);
  props += std::string(12, '\0');
  std::string out(asf::kAsfHeaderGuid.data(), 16);
  olnar::bytes::append_u64le(out, header_size);
  olnar::bytes::append_u32le(out, 3);
  out += "\x01\x02";
  return out + object(asf::kAsfFilePropertiesGuid, props) + children + data;
}

void BM_AsfInspect(benchmark::State& state) {
  olnar::bench::inspection_rounds(state, asf_file(static_cast<int>(state.range(0)), 4096),
                                  &inspect_or_edit_asf);
}
BENCHMARK(BM_AsfInspect)->Arg(16)->Arg(1024)->Arg(60000)->Unit(benchmark::kMicrosecond);

// The title alternates between two lengths, so the packets move every round.
void BM_AsfEditMovesPackets(benchmark::State& state) {
  const std::size_t mib = static_cast<std::size_t>(state.range(0));
  olnar::bench::title_edit_rounds(state, asf_file(16, mib * 1048576), &inspect_or_edit_asf);
}
BENCHMARK(BM_AsfEditMovesPackets)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
