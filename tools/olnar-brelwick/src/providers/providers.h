// The built-in catalog of karaoke providers and the rules for provider codes.
//
// A provider code is 1 to 3 ASCII letters or digits, upper-cased ("SC",
// "SBI"). A file stem may carry one in square brackets at its start or end:
// "[SC] Artist - Title", "Artist - Title [sc]".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.h"

namespace olnar::brelwick {

// The parsed catalog {schemaVersion, researchDate, providers: [{code, name,
// kind, basis, source, evidence, note}, ...]}, parsed once on first use and
// shared for the life of the process.
const json::JsonValue& provider_catalog();

// The text trimmed of White_Space, when it is 1 to 3 ASCII letters or digits,
// upper-cased; otherwise nothing.
std::optional<std::string> normalize_provider_code(std::string_view text);

// True when a catalog entry's code equals `code` byte for byte.
bool is_known_provider_code(std::string_view code);

// The code, when it is present, `raw` (the text between the brackets) has no
// surrounding White_Space, and the code is in the catalog.
std::optional<std::string> accept_bracket_code(const std::optional<std::string>& code,
                                               std::string_view raw);

struct ProviderSplit {
  std::string name;
  std::optional<std::string> code;
};

// Splits a known bracketed code off the start or end of a stem. Without
// exactly one '[' before exactly one ']', a group at neither end, an unknown
// code, or nothing left besides the group, the answer is the whole trimmed
// stem and no code. REQUIRES: stem is valid UTF-8.
ProviderSplit split_provider_code(std::string_view stem);

}  // namespace olnar::brelwick
