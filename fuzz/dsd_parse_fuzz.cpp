// The DSF and DSDIFF parses and reports on arbitrary bytes: no crash, no
// read outside the stream, and a model whose read-only flag matches its
// warnings. The input is tried as it is and behind each container's magic.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/tools/olnar-brelwick/memory_stream.h"
#include "tools/olnar-brelwick/src/dff/dff_parse.h"
#include "tools/olnar-brelwick/src/dff/dff_report.h"
#include "tools/olnar-brelwick/src/dsf/dsf_parse.h"
#include "tools/olnar-brelwick/src/dsf/dsf_report.h"

namespace {

using namespace olnar::brelwick;

void run(const std::string& bytes) {
  testing::MemoryStream m{bytes};
  const CallerStream s = m.stream();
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
