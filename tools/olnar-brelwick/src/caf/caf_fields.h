// How the free key/value texts of a CAF 'info' chunk stand for the 22
// canonical fields and for custom entries, and the inspection report built
// from a CafModel. The editor applies the same rules, so what the report
// shows as writable is exactly what an edit may change.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/caf/caf_parse.h"

namespace olnar::brelwick {

// One canonical field: the key written for it first, then the keys read as
// its aliases. Keys compare as exact, case-sensitive bytes.
struct CafFieldKeys {
  std::string_view field;
  bool multi;  // a list field: its values are joined by ","
  std::span<const std::string_view> keys;
};

// The 22 canonical fields in their canonical order.
std::span<const CafFieldKeys> caf_field_keys();
// REQUIRES: `field` is a canonical field name.
const CafFieldKeys& caf_keys_for_field(std::string_view field);
// Null for a name that is no canonical field.
const CafFieldKeys* find_caf_field(std::string_view field);
// Every key of the table, row by row: 26 names no custom entry may take.
std::span<const std::string_view> caf_reserved_names();
bool is_caf_reserved_name(std::string_view name);

inline constexpr char kCafValueSeparator = ',';
inline constexpr std::size_t MAX_CAF_REPORT_ENTRIES = 512;
inline constexpr std::size_t kCafFieldReportChars = 65536;
inline constexpr std::size_t kCafEntryReportChars = 1024;

inline constexpr std::string_view kCafConflictingAliasesText =
    "Conflicting CAF aliases are read only";
inline constexpr std::string_view kCafMidiOverridesText = "MIDI overrides CAF key/tempo text";
inline constexpr std::string_view kCafCustomNameText =
    "CAF custom names need an uppercase character; reserved/private/date names are protected";

// The values of a native text: none for "", the text itself for a
// single-valued field, else every piece between commas, empty pieces kept
// and nothing trimmed ("a,,b" gives "a", "", "b").
std::vector<std::string> split_caf_value(std::string_view text, bool multi);

// Whether validate_values_array would accept the values as a JSON array of
// strings (an empty list passes): at most 64, each 1 to 4,096 characters.
Result<void> check_caf_values(const std::vector<std::string>& values);

// Indices of the entries, in file order, whose key is valid UTF-8 and one of
// the field's keys.
std::vector<std::size_t> caf_entries_for_field(const std::vector<CafInfoEntry>& entries,
                                               const CafFieldKeys& field);

// The field's current values, or why an edit may not change it: a key that
// appears twice (two aliases, or one key twice), key and bpm under a 'midi'
// chunk, a value that is not UTF-8, or values that a values array could not
// hold (an empty piece, more than 64 pieces, a piece over 4,096 characters).
Result<std::vector<std::string>> resolve_caf_aliases(const CafModel& model,
                                                     const CafFieldKeys& field);

// A name a custom edit may write: a valid custom name that has an upper-case
// character (Unicode Uppercase) and is not private (leading "."), not a date
// (ending in " date") and not reserved.
Result<void> validate_caf_custom_name(std::string_view name);

// The inspection report of the model.
json::JsonValue build_caf_report(const CafModel& model);

}  // namespace olnar::brelwick
