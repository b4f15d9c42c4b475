#include "tools/olnar-brelwick/src/media/entry.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/automation/structured.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"
#include "tools/olnar-brelwick/src/media/dispatch.h"

namespace olnar::brelwick {

namespace {

static_assert(MAX_EDIT_SPAN == automation::MAX_EDIT_DOCUMENT_BYTES);

std::string text_of(const StreamError& e) { return std::string(e.message); }

// The serialised form of the internal-failure answer, kept ready so that it
// can be handed out even when nothing more can be allocated.
constexpr std::string_view kAdapterFailedJson =
    R"({"ok":false,"error":"Brelwick media adapter failed"})";

}  // namespace

json::JsonValue error_report(std::string message) {
  json::JsonObject o;
  o.insert("ok", false);
  o.insert("error", std::move(message));
  return json::JsonValue(std::move(o));
}

SniffedContainer sniff_container(const std::uint8_t (&head)[16]) {
  static constexpr std::uint8_t kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66,
                                                      0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA,
                                                      0x00, 0x62, 0xCE, 0x6C};
  auto at = [&](std::size_t pos, const char* four) {
    return std::memcmp(head + pos, four, 4) == 0;
  };
  if (std::memcmp(head, kAsfHeaderGuid, 16) == 0) return SniffedContainer::Asf;
  if (at(0, "caff")) return SniffedContainer::Caf;
  if (at(0, "DSD ")) return SniffedContainer::Dsf;
  if (at(0, "FRM8")) return at(12, "DSD ") ? SniffedContainer::Dff : SniffedContainer::None;
  if (at(0, "tBaK")) return SniffedContainer::Tak;
  return SniffedContainer::None;
}

Result<std::string> inspect_or_edit_media(const MediaAdapterRequest& request) {
  if (request.edits_length > MAX_EDIT_SPAN ||
      (request.edits_length != 0 && request.edits == nullptr))
    return std::unexpected(std::string(kInvalidEditSpanText));

  std::optional<std::string_view> edits;
  if (request.edits != nullptr)
    edits = std::string_view(reinterpret_cast<const char*>(request.edits),
                             static_cast<std::size_t>(request.edits_length));

  const CallerStream stream{request.stream_callback, request.stream_context, edits.has_value()};

  auto length = caller_length(stream);
  if (!length) return std::unexpected(text_of(length.error()));
  if (*length > MAX_MEDIA_STREAM) return std::unexpected(std::string(kStreamTooLargeText));

  if (auto r = caller_rewind(stream); !r) return std::unexpected(text_of(r.error()));
  std::uint8_t head[16] = {};
  // A stream too short here simply matches no signature. A failing or
  // cancelling callback is no short stream: taken for one, it would send a
  // CAF or DSF file to the probe, which may type it by a frame sync in its
  // audio and then write a tag into it.
  SniffedContainer sniffed = SniffedContainer::None;
  if (auto r = caller_read_exact(stream, head, sizeof head); r)
    sniffed = sniff_container(head);
  else if (r.error().kind != StreamErrorKind::UnexpectedEnd)
    return std::unexpected(text_of(r.error()));
  if (auto r = caller_rewind(stream); !r) return std::unexpected(text_of(r.error()));

  // The one parse of the edits document. A container told by its signature
  // answers a parse failure now; the probed road once its probe and read
  // have passed.
  std::optional<ParsedEdits> parsed;
  if (edits) {
    auto document = automation::parse_edit_document(*edits, automation::MAX_EDIT_DOCUMENT_BYTES);
    if (document)
      parsed.emplace(std::move(*document));
    else
      parsed.emplace(std::unexpected(document.error().display()));
  }
  if (sniffed == SniffedContainer::None)
    return inspect_or_edit_probed(stream, parsed ? &*parsed : nullptr);

  if (parsed && !*parsed) return std::unexpected(std::move(parsed->error()));
  const json::JsonValue* doc = parsed ? &**parsed : nullptr;
  switch (sniffed) {
    case SniffedContainer::Asf: return answer_text(inspect_or_edit_asf(stream, doc));
    case SniffedContainer::Caf: return answer_text(inspect_or_edit_caf(stream, doc));
    case SniffedContainer::Dsf: return answer_text(inspect_or_edit_dsf(stream, doc));
    case SniffedContainer::Dff: return answer_text(inspect_or_edit_dff(stream, doc));
    case SniffedContainer::Tak: return answer_text(inspect_or_edit_tak(stream, doc));
    case SniffedContainer::None: break;
  }
  return std::unexpected(std::string(kAdapterFailedText));
}

}  // namespace olnar::brelwick

extern "C" void run_media_adapter(StreamCallback stream, void* stream_context,
                                  const std::uint8_t* edits, std::uint64_t edits_length,
                                  ResultCallback result, void* user_data) noexcept {
  namespace brelwick = olnar::brelwick;
  if (stream == nullptr || result == nullptr) return;
  std::string text;
  bool failed = false;
  try {
    const brelwick::MediaAdapterRequest request{edits_length, edits, stream, stream_context};
    olnar::Result<std::string> answer = brelwick::inspect_or_edit_media(request);
    text = answer ? std::move(*answer)
                  : olnar::json::serialize(brelwick::error_report(std::move(answer.error())));
  } catch (...) {
    failed = true;
  }
  if (failed) {
    result(brelwick::kAdapterFailedJson.data(), brelwick::kAdapterFailedJson.size(), 0, 0,
           user_data);
    return;
  }
  result(text.data(), text.size(), 0, 0, user_data);
}

