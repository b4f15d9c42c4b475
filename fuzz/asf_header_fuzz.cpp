// The ASF header load on arbitrary bytes standing for a whole file: no
// crash, no read past the input, and whatever loads writes back to exactly
// the bytes it was read from and gets a report (or the one report failure).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tests/tools/olnar-brelwick/memory_stream.h"
#include "tools/olnar-brelwick/src/asf/asf_header.h"
#include "tools/olnar-brelwick/src/asf/asf_report.h"
#include "tools/olnar-brelwick/src/asf/asf_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace olnar::brelwick;
  testing::MemoryStream m{std::string(reinterpret_cast<const char*>(data), size)};
  const CallerStream s = m.stream();
  auto header = asf::load_asf_header(s);
  if (!header) return 0;
  auto bytes = asf::serialize_asf_header(*header);
  if (!bytes || *bytes != header->bytes) std::abort();
  auto report = asf::build_asf_report(*header);
  if (!report && report.error() != asf::kAsfTooManyPicturesText) std::abort();
  return 0;
}
