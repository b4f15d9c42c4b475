// Field declarations with constant and key entries, constant tables and
// grouped sections.
//
//   ## players [3]{name,@id,team,active=true} group=team
//   team=red [2]
//   Ann|1
//   Bo|2
//   team=blue [1]
//   Cy|3
//
// A constant entry (name=value) gives every row the same member without
// writing it in the rows; a grouped section writes the group column once per
// run of records in a subheader. Both decode to an array of objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gcf/src/generic.h"
#include "gcf/src/scalar.h"
#include "platform/fail.h"
#include "platform/json/json.h"

namespace olnar::gcf {

// One entry of a field declaration, in the order written.
struct FieldEntry {
  std::string name;   // unescaped
  std::string value;  // text after '=' as written (only when has_value)
  bool is_key = false;     // written "@name"
  bool has_value = false;  // written "name=value": a constant column
};

// A subheader line "column=value [count]" of a grouped section.
struct GroupSubheader {
  std::string key;
  json::JsonValue value;
  std::uint64_t count = 0;  // at least 1
};

// Reads "{...}" into its entries. Refuses empty entries and names, bad
// quoting, non-identifier bare names and repeated names (checked after every
// entry has been read).
Result<std::vector<FieldEntry>> parse_field_decls(std::string_view decl);

// The value of a constant entry or a subheader, exactly as written. Refuses
// the empty text, "~" and the attachment markers.
Result<json::JsonValue> parse_const_value(std::string_view text);

// A group clause column or subheader key: an identifier or one quoted name.
Result<std::string> parse_group_key(std::string_view text);

// One subheader line, its indentation removed.
Result<GroupSubheader> parse_group_subheader(std::string_view line);

// The rows of a table whose declaration holds constant entries; each row
// carries every constant. Returns the section result (header line counted).
Result<detail::SectionResult> read_constant_table(detail::Decoder& dec, std::size_t header,
                                                  std::size_t depth,
                                                  const std::vector<FieldEntry>& entries,
                                                  detail::DeclaredCount count);

// A grouped section; `clause` is the trimmed text after the declaration.
Result<detail::SectionResult> read_grouped_section(detail::Decoder& dec, std::size_t header,
                                                   std::size_t depth,
                                                   const std::vector<FieldEntry>& entries,
                                                   std::string_view clause,
                                                   detail::DeclaredCount count);

}  // namespace olnar::gcf
