// The ASF header load on arbitrary bytes standing for a whole file: no
// crash, no read past the input, and whatever loads writes back to exactly
// the bytes it was read from and gets a report (or the one report failure).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/olnar-brelwick/src/asf/asf_header.h"
#include "tools/olnar-brelwick/src/asf/asf_report.h"
#include "tools/olnar-brelwick/src/asf/asf_writer.h"

namespace {

struct Memory {
  std::string_view bytes;
  std::uint64_t pos = 0;
};

std::int64_t serve(void* ctx, std::int32_t op, std::int64_t offset, std::uint8_t* buffer,
                   std::uint64_t n) {
  auto* m = static_cast<Memory*>(ctx);
  switch (op) {
    case olnar::brelwick::STREAM_OP_READ: {
      std::uint64_t k = m->pos >= m->bytes.size() ? 0 : std::min<std::uint64_t>(n, m->bytes.size() - m->pos);
      if (k) std::memcpy(buffer, m->bytes.data() + m->pos, k);
      m->pos += k;
      return static_cast<std::int64_t>(k);
    }
    case olnar::brelwick::STREAM_OP_SEEK:
      if (n != olnar::brelwick::SEEK_FROM_START || offset < 0) return -1;
      m->pos = static_cast<std::uint64_t>(offset);
      return offset;
    case olnar::brelwick::STREAM_OP_LENGTH:
      return static_cast<std::int64_t>(m->bytes.size());
    default:
      return -1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace olnar::brelwick;
  Memory m{std::string_view(reinterpret_cast<const char*>(data), size)};
  CallerStream s{&serve, &m, false};
  auto header = asf::load_asf_header(s);
  if (!header) return 0;
  auto bytes = asf::serialize_asf_header(*header);
  if (!bytes || *bytes != header->bytes) std::abort();
  auto report = asf::build_asf_report(*header);
  if (!report && report.error() != asf::kAsfTooManyPicturesText) std::abort();
  return 0;
}
