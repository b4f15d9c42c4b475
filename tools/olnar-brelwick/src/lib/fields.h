// The canonical fields: the 22 names every report shows and every edits
// document may set, in report order, and which of them take value lists.
// A container keeps only its own column beside this table (the native name
// of each field, in the table's order) and joins the two with field_rows,
// which refuses at compile time a column that is not one entry per field.
//
//   inline constexpr auto kMap = field_rows(
//       std::to_array<std::string_view>({"TIT2", "TPE1", ...}),
//       [](const FieldSpec& f, std::string_view native) { return Row{f.name, native}; });
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace olnar::brelwick {

struct FieldSpec {
  std::string_view name;
  bool multi;  // takes a list of values (`__values`)
};

inline constexpr auto CANONICAL_FIELD_TABLE = std::to_array<FieldSpec>({
    {"title", true},
    {"artist", true},
    {"album", true},
    {"year", false},
    {"track", false},
    {"genre", true},
    {"comment", false},
    {"albumArtist", true},
    {"composer", true},
    {"conductor", true},
    {"lyricist", true},
    {"publisher", true},
    {"copyright", false},
    {"language", true},
    {"disc", false},
    {"isrc", false},
    {"key", false},
    {"bpm", false},
    {"grouping", true},
    {"subtitle", true},
    {"catalog", false},
    {"barcode", false},
});

inline constexpr std::size_t kCanonicalFieldCount = CANONICAL_FIELD_TABLE.size();
inline constexpr std::size_t kMultiValueFieldCount = static_cast<std::size_t>(std::ranges::count_if(
    CANONICAL_FIELD_TABLE, [](const FieldSpec& f) { return f.multi; }));
static_assert(kCanonicalFieldCount == 22 && kMultiValueFieldCount == 12,
              "the reports list 22 fields, 12 of them with value lists");

// The multi-value fields in table order: the order of multiWritableFields.
inline constexpr auto MULTI_VALUE_FIELDS = [] {
  std::array<std::string_view, kMultiValueFieldCount> out{};
  std::size_t n = 0;
  for (const FieldSpec& f : CANONICAL_FIELD_TABLE)
    if (f.multi) out[n++] = f.name;
  return out;
}();

// True for a field that takes a list of values (names compare exactly).
constexpr bool is_multi_value_field(std::string_view field) {
  return std::ranges::find(MULTI_VALUE_FIELDS, field) != MULTI_VALUE_FIELDS.end();
}

// A container's field map: row i is join(canonical field i, column[i]).
template <typename Native, std::size_t N, typename Join>
constexpr auto field_rows(const std::array<Native, N>& column, Join join) {
  static_assert(N == kCanonicalFieldCount, "a column holds one entry per canonical field");
  std::array<std::invoke_result_t<Join, const FieldSpec&, const Native&>, N> rows{};
  for (std::size_t i = 0; i < N; ++i) rows[i] = join(CANONICAL_FIELD_TABLE[i], column[i]);
  return rows;
}

}  // namespace olnar::brelwick
