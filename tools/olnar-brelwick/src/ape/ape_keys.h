// The vocabulary of APEv2 items as the APE handler shows and edits them: the
// item name of each canonical field, the 21 picture item names, and the
// names that are never custom entries. Every name comparison ignores ASCII
// case only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/lib/fields.h"

namespace olnar::brelwick {

// The canonical fields with the APE item name each is kept under, in the
// order of the reports.
struct ApeFieldKey {
  std::string_view field;
  std::string_view item_name;
};
extern const std::array<ApeFieldKey, kCanonicalFieldCount> APE_FIELD_KEYS;

// The picture item name of each picture type 0..20.
extern const std::array<std::string_view, 21> APE_PICTURE_KEYS;

// The item name of a canonical field; empty for a name that is no field.
std::string_view ape_key_for_field(std::string_view field);

// True for a name the handler keeps for its own use: a native name of the
// audio-metadata key map (and its alternative spellings), a field item
// name, a picture item name, or a name APEv2 forbids.
bool is_reserved_ape_key(std::string_view name);

// The report's reservedCustomNames: 115 names, repeats kept, in the letter
// case the report shows.
const std::vector<std::string_view>& ape_reserved_custom_names();

// The picture type of a picture item name.
std::optional<std::uint32_t> ape_picture_type(std::string_view name);

// True when a __values object names a member that is no list field
// (compared exactly).
bool has_non_list_ape_field(const json::JsonObject& values);

}  // namespace olnar::brelwick
