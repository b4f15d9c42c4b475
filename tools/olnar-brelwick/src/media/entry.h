// The tag library's one entry. A caller hands it a stream callback, an
// optional edits document and a result callback; the library inspects the
// audio file behind the stream (rewriting its metadata first when edits are
// given) and answers exactly once through the result callback.
//
//   run_media_adapter(file_cb, &file, nullptr, 0, on_answer, &slot);
//   // on_answer(text, length, 0, 0, &slot) was called once with compact JSON:
//   // the inspection report, or {"ok":false,"error":"..."}
//
// Nothing is thrown across the entry: every failure, an internal one
// included, becomes an error answer.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/lib/stream.h"
#include "tools/olnar-brelwick/src/media/dispatch.h"

namespace olnar::brelwick {

// (text, length in bytes, 0, 0, user data). The text is UTF-8 JSON without a
// terminating NUL, owned by the library and valid only during the call. The
// result is ignored. The type is the public C header's.
using ::ResultCallback;

// The largest edits document; a length of exactly this passes.
inline constexpr std::uint64_t MAX_EDIT_SPAN = 33554432;

inline constexpr std::string_view kInvalidEditSpanText = "Invalid edit span";
inline constexpr std::string_view kStreamTooLargeText = "Audio stream exceeds 4 GiB";
inline constexpr std::string_view kAdapterFailedText = "Brelwick media adapter failed";

// What the entry hands inspect_or_edit_media.
struct MediaAdapterRequest {
  std::uint64_t edits_length = 0;
  const std::uint8_t* edits = nullptr;  // null: no edits document
  StreamCallback stream_callback = nullptr;
  void* stream_context = nullptr;
};

// The C entry of the public header, declared there with C linkage (so the
// indexer, linked statically, and a parent application loading the shared
// library call the same function). Returns at once, calling nothing, when
// either callback is null. Otherwise calls `result` exactly once with the
// report or an error object.
using ::run_media_adapter;

// Checks the request, bounds the stream, sniffs its first 16 bytes, parses
// the edits document (the only parse of it) and hands both to the handler of
// its container. Answers the report or the message of
// the first failure. May throw (allocation failure); the entry catches it.
Result<std::string> inspect_or_edit_media(const MediaAdapterRequest& request);

// {"ok":false,"error":message}
json::JsonValue error_report(std::string message);

}  // namespace olnar::brelwick
