// The DSF and DSDIFF parses and reports on arbitrary bytes: no crash, no
// read outside the stream, and a model whose read-only flag matches its
// warnings. The input is tried as it is and behind each container's magic.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/olnar-brelwick/src/dff/dff_parse.h"
#include "tools/olnar-brelwick/src/dff/dff_report.h"
#include "tools/olnar-brelwick/src/dsf/dsf_parse.h"
#include "tools/olnar-brelwick/src/dsf/dsf_report.h"

namespace {

using namespace olnar::brelwick;

struct Memory {
  std::string bytes;
  std::uint64_t pos = 0;
};

std::int64_t serve(void* ctx, std::int32_t op, std::int64_t offset, std::uint8_t* buffer,
                   std::uint64_t n) {
  auto* m = static_cast<Memory*>(ctx);
  const std::uint64_t size = m->bytes.size();
  switch (op) {
    case STREAM_OP_READ: {
      const std::uint64_t k = m->pos >= size ? 0 : std::min(n, size - m->pos);
      std::memcpy(buffer, m->bytes.data() + m->pos, k);
      m->pos += k;
      return static_cast<std::int64_t>(k);
    }
    case STREAM_OP_SEEK: {
      const std::int64_t from = n == SEEK_FROM_START ? 0
                                : n == SEEK_FROM_END ? static_cast<std::int64_t>(size)
                                                     : static_cast<std::int64_t>(m->pos);
      if (n > SEEK_FROM_CURRENT || offset < -from) return -1;
      m->pos = static_cast<std::uint64_t>(from + offset);
      return static_cast<std::int64_t>(m->pos);
    }
    case STREAM_OP_LENGTH:
      return static_cast<std::int64_t>(size);
    default:
      std::abort();  // an inspection never writes
  }
}

void run(const std::string& bytes) {
  Memory m{bytes, 0};
  const CallerStream s{&serve, &m, false};
  if (auto dsf = parse_dsf(s)) {
    if (dsf->read_only != !dsf->warnings.empty()) std::abort();
    if (dsf->tag_offset > dsf->length) std::abort();
    (void)build_dsf_report(*dsf);
  }
  m.pos = 0;
  if (auto dff = parse_dff(s)) {
    if (dff->read_only != !dff->warnings.empty()) std::abort();
    if (dff->warnings.size() > MAX_DFF_WARNINGS + 8) std::abort();
    (void)build_dff_report(*dff);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  run(input);
  // Most random inputs fail at the magic; these reach the walks.
  run(std::string("DSD \x1c\0\0\0\0\0\0\0", 12) + input);
  std::string form = "FRM8";
  for (int shift = 56; shift >= 0; shift -= 8) {
    form.push_back(static_cast<char>(((size + 4) >> shift) & 0xFF));
  }
  run(form + "DSD " + input);
  return 0;
}
