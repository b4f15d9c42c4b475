// Arbitrary bytes as a keys.fst: opening, a full stream, a prefix stream and
// a small edit-distance search must each end with a result or a format
// error, never a crash or a read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "src/keymap/fst.h"

namespace {

// Bounds the work on maps whose nodes fan out into very many keys.
constexpr std::size_t kMaxVisits = 20000;

void check(const std::expected<void, olnar::indexer::FstError>& r) {
  if (!r && r.error().kind != olnar::indexer::FstError::Kind::Format) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace olnar::indexer;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto map = fst_map_open(bytes);
  if (!map) {
    if (map.error().kind != FstError::Kind::Format) std::abort();
    return 0;
  }
  std::size_t visits = 0;
  const FstVisitor visit = [&](std::string_view, std::uint64_t) { return ++visits < kMaxVisits; };
  check(fst_stream_prefix(*map, "", visit));
  visits = 0;
  // The query and distance come from the header's spare bytes.
  const std::string query = size >= 16 ? bytes.substr(9, data[9] % 6) : std::string("abc");
  check(fst_stream_prefix(*map, query, visit));
  visits = 0;
  auto dfa = LevenshteinAutomaton::build(query, size >= 16 ? data[15] % 3 : 1);
  if (!dfa) std::abort();
  check(fst_stream_automaton(*map, *dfa, visit));
  return 0;
}
