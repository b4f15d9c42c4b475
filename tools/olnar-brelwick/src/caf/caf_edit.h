// Edits of a CAF file's 'info' chunk. inspect_or_edit_caf (handlers.h,
// caf_handler.cpp) is the handler; these are the pieces it is made of.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/caf/caf_parse.h"

namespace olnar::brelwick {

inline constexpr std::size_t MAX_CAF_CUSTOM_EDITS = 128;
inline constexpr std::size_t kMaxCafFieldEditBytes = 65536;
// The rebuilt chunk, header included, fits the 16 MiB of one staged span.
inline constexpr std::uint64_t MAX_CAF_INFO_BODY = MAX_CAF_INFO_BYTES - kCafChunkHeaderBytes;

inline constexpr std::string_view kCafListCommaText =
    "CAF list values cannot contain commas; commas separate native values";

// Applies an edits document to the model's entries: the document's shape
// (an object of known members, __artwork empty, __values of multiple-value
// fields), then the plain fields and __values against what the report
// shows, then __custom. Answers the first refusal; a read-only model refuses
// only an edit that would change it.
Result<void> apply_caf_edits(CafModel& model, const json::JsonValue& edits);

// Index of the first entry whose key equals `name`, or none.
std::optional<std::size_t> find_caf_info_entry(const std::vector<CafInfoEntry>& entries,
                                               std::string_view name);

// An empty value removes every entry of that key, keeping the order of the
// rest; otherwise the first entry of that key takes the value in its place,
// or a new entry is appended.
void set_caf_info_entry(CafModel& model, std::string_view key, std::string_view value);

// The values joined by ","; refused when a value holds a comma, which would
// read back as two values.
Result<std::string> check_caf_list_value(const std::vector<std::string>& values);

// "info", the u64 body length, the u32 entry count, each entry's key and
// value with their terminators, then the tail unchanged. Refuses more than
// MAX_CAF_INFO_ENTRIES entries and a body above MAX_CAF_INFO_BODY.
Result<std::string> encode_caf_info_chunk(const std::vector<CafInfoEntry>& entries,
                                          std::string_view tail);

}  // namespace olnar::brelwick
