// Properties of the indexer's text functions on arbitrary bytes: the TSV
// escape round-trips, a JSON-escaped text parses back to itself, keys hold
// only their alphabet, and the diagnostic quote is valid UTF-8.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json/json.h"
#include "platform/text/text.h"
#include "src/error.h"
#include "src/index_files.h"
#include "src/keys.h"
#include "tools/olnar-brelwick/src/providers/providers.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace olnar;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // Raw input also goes to the unescaper by itself, because escaped text alone would not reach
  // malformed escapes; that result is not compared.
  check(indexer::unescape_tsv_field(indexer::escape_tsv_field(in)) == in);
  (void)indexer::unescape_tsv_field(in);

  const std::string key = indexer::normalize_key_text(in);
  // Folding may drop or merge bytes but must not lengthen the text.
  check(key.size() <= in.size());
  // The empty test comes first because front() and back() are undefined on an empty string.
  check(key.empty() || (key.front() != ' ' && key.back() != ' '));
  check(key.find("  ") == std::string::npos);
  check(std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
  }));
  const indexer::KeyVariants variants = indexer::query_variants(key);
  check(std::is_sorted(variants.begin(), variants.end()));
  // adjacent_find sees equal neighbours only, so it rules out all duplicates just because the
  // order was checked first.
  check(std::adjacent_find(variants.begin(), variants.end()) == variants.end());

  const std::string quoted = indexer::debug_quote(in);
  // Two bytes is the minimum even for empty input, leaving room for a pair of quotes.
  check(text::is_valid_utf8(quoted) && quoted.size() >= 2 && quoted.front() == '"');

  // JSON text is UTF-8, so other bytes have no round trip to check.
  if (text::is_valid_utf8(in)) {
    auto parsed = json::parse("\"" + indexer::escape_json_string(in) + "\"");
    check(parsed.has_value() && parsed->is_string() && parsed->as_string() == in);
    brelwick::ProviderSplit split = brelwick::split_provider_code(in);
    // Finding no code is fine; a code that is returned must be a known one.
    check(!split.code || brelwick::is_known_provider_code(*split.code));
    check(split.name.size() <= in.size());
  }
  return 0;
}
