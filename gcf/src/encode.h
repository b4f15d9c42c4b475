// The GCF encoder: writes one JSON value as a complete document of the
// generic profile.
//
//   auto text = olnar::gcf::gcf_encode(value, olnar::gcf::kEncodeOptions, limit);
//   if (!text && text.error().kind == olnar::gcf::EncodeFailure::OverBudget) ...
//
// For every array and object the encoder picks one of the notation's forms
// (member lines, nested sections, inline lists, item lists, tables with row
// attachments, inline schemas, constant columns, keyed maps). It never checks
// that its text decodes back to the value: some values (an integral float
// such as 1.0) are written in a form that reads back differently, and the
// caller's round trip is what refuses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/json/json.h"

namespace olnar::gcf {

// The only options byte in use.
inline constexpr std::uint8_t kEncodeOptions = 1;

enum class EncodeFailure : std::uint8_t {
  // An unsigned integer above INT64_MAX; the message is canonical_number's
  // out_of_range text for the first such number in document order.
  OutOfRange,
  // The text would grow past the caller's byte budget. Callers treat this
  // exactly like a finished text over their limit.
  OverBudget,
};

struct EncodeError {
  EncodeFailure kind = EncodeFailure::OutOfRange;
  std::string message;
};

// "GCF output exceeds byte limit"
inline constexpr std::string_view kOverBudgetMessage = "GCF output exceeds byte limit";

// Writes `value` as a GCF document that starts with "GCF profile=generic".
// The budget is checked while writing (after every line, and before a
// table's rows from their smallest possible size), so a value whose text
// would be far larger than its JSON (a sparse array of objects with many
// distinct member names becomes a very wide table) stops early instead of
// exhausting memory. A text of exactly `max_bytes` passes.
// Returns no partial text on failure.
std::expected<std::string, EncodeError> gcf_encode(const json::JsonValue& value,
                                                   std::uint8_t options,
                                                   std::size_t max_bytes);

// The out_of_range text of the first number (depth first, document order)
// that canonical_number refuses, or nothing.
std::optional<std::string> check_integer_range(const json::JsonValue& value);

}  // namespace olnar::gcf
