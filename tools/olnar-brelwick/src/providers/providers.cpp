/*
 * Normalises provider codes, looks them up in the built-in catalog and splits a bracketed code off
 * a file stem. split_provider_code finds the brackets, normalize_provider_code shapes the text
 * inside them, and accept_bracket_code keeps the result only if the catalog lists it. The catalog
 * is the only shared state and is parsed on the first lookup. Normalising must come before the
 * lookup, which compares bytes without folding case.
 */
#include "tools/olnar-brelwick/src/providers/providers.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/providers/catalog_text.h"

namespace olnar::brelwick {

namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Aborting instead of returning an error lets provider_catalog promise a valid reference to each
// caller.
json::JsonValue parse_catalog() {
  auto parsed = json::parse(kProviderCatalogText);
  if (!parsed) {
    // The text is part of the program; failing here is a build defect.
    std::fprintf(stderr, "bundled provider catalog does not parse: %s\n",
                 parsed.error().display().c_str());
    std::abort();
  }
  return std::move(*parsed);
}

}  // namespace

const json::JsonValue& provider_catalog() {
  static std::once_flag once;
  static json::JsonValue* catalog = nullptr;
  // call_once lets one thread parse while others wait for it. The object is never deleted, so the
  // reference stays valid even while static objects are destroyed at exit.
  std::call_once(once, [] { catalog = new json::JsonValue(parse_catalog()); });
  return *catalog;
}

std::optional<std::string> normalize_provider_code(std::string_view text) {
  // Text that is not valid UTF-8 skips the trim and still fails below, since it must hold a byte
  // outside ASCII that is_ascii_alnum refuses.
  std::string_view t =
      text::is_valid_utf8(text) ? text::trim_white_space(text) : text;
  // The size is in bytes and is taken after trimming, so " sbi " passes with three and becomes
  // "SBI".
  if (t.empty() || t.size() > 3) return std::nullopt;
  std::string code(t);
  for (char& c : code) {
    if (!is_ascii_alnum(static_cast<unsigned char>(c))) return std::nullopt;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return code;
}

bool is_known_provider_code(std::string_view code) {
  const json::JsonValue* providers = provider_catalog().get("providers");
  if (providers == nullptr || !providers->is_array()) return false;
  for (const json::JsonValue& entry : providers->as_array()) {
    const json::JsonValue* c = entry.get("code");
    if (c != nullptr && c->is_string() && c->as_string() == code) return true;
  }
  return false;
}

std::optional<std::string> accept_bracket_code(const std::optional<std::string>& code,
                                               std::string_view raw) {
  if (!code) return std::nullopt;
  // The raw text is tested because normalising has already trimmed the code: "[ SC ]" yields "SC"
  // but is refused here for its inner spaces.
  if (!text::is_valid_utf8(raw) || text::trim_white_space(raw) != raw) return std::nullopt;
  if (!is_known_provider_code(*code)) return std::nullopt;
  return code;
}

ProviderSplit split_provider_code(std::string_view stem) {
  std::string_view t = text::trim_white_space(stem);
  ProviderSplit none{std::string(t), std::nullopt};
  std::size_t p = t.find('[');
  std::size_t q = t.find(']');
  if (p == std::string_view::npos || q == std::string_view::npos) return none;
  // A second '[' or ']' anywhere makes the group ambiguous, so the stem is left whole.
  if (t.find('[', p + 1) != std::string_view::npos ||
      t.find(']', q + 1) != std::string_view::npos)
    return none;
  if (q <= p) return none;
  // In "[SC] Artist" p is 0. In "Artist [sc]", 11 bytes long, q is 10, the last index. A group in
  // the middle meets neither condition.
  if (p != 0 && q != t.size() - 1) return none;
  std::string_view inside = t.substr(p + 1, q - p - 1);
  std::optional<std::string> code = accept_bracket_code(normalize_provider_code(inside), inside);
  if (!code) return none;
  // The group touches one end, so one of the two pieces is empty and joining them cannot run two
  // words together.
  std::string rest(t.substr(0, p));
  rest += t.substr(q + 1);
  std::string_view trimmed = text::trim_white_space(rest);
  // A stem that is only "[SC]" would leave no name, so it stays whole and gives no code.
  if (trimmed.empty()) return none;
  return ProviderSplit{std::string(trimmed), std::move(code)};
}

}  // namespace olnar::brelwick
