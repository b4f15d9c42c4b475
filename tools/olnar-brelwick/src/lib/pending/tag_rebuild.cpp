// Placeholder until the ID3v2 edit model lands: DSF and DSDIFF files can be
// inspected, and edits that would change their tag are refused before
// anything is written.
#include "tools/olnar-brelwick/src/dsf/tag_rebuild.h"

namespace olnar::brelwick {

std::expected<std::string, std::string> rebuild_tag_for_edits(const Id3Tag&,
                                                              const json::JsonObject&) {
  return std::unexpected(std::string("ID3v2 tag editing is not available yet"));
}

bool id3_frames_identical(const std::vector<Id3Frame>& a, const std::vector<Id3Frame>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].raw != b[i].raw) return false;
  }
  return true;
}

}  // namespace olnar::brelwick
