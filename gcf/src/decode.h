// Decoding a GCF document.
//
//   auto v = olnar::gcf::gcf_decode(text, olnar::gcf::kNoByteLimit);
//   if (!v) show(v.error());   // e.g. "count_mismatch: declared 2, got 1"
//
// A document of the generic profile decodes to the JsonValue it denotes; a
// document of the graph profile to its fixed JSON form (graph.h). The first
// error ends the decode and no partial value is returned.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/fail.h"
#include "platform/json/json.h"

namespace olnar::gcf {

inline constexpr std::uint64_t kNoByteLimit = UINT64_MAX;

// Decodes one complete document.
//
// `byte_limit` bounds the output: the decoder keeps a running lower bound of
// the compact JSON text of what it has built (constants, column names and
// group values are copied into every row, so a small document can stand for
// a huge value) and fails with "Decoded input exceeds byte limit" as soon as
// it passes the limit. A value whose compact JSON fits the limit is never
// refused for its size. Nesting deeper than 1024 levels is refused too.
//
// REQUIRES: `text` is valid UTF-8 (other bytes are handled safely but may
// reach the strings of the result unchanged).
Result<json::JsonValue> gcf_decode(std::string_view text, std::uint64_t byte_limit);

}  // namespace olnar::gcf
