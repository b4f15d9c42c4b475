#include "tools/olnar-brelwick/src/automation/structured.h"

#include <array>
#include <utility>

#include "gcf/src/decode.h"
#include "gcf/src/encode.h"
#include "platform/fail.h"
#include "platform/text/text.h"

namespace olnar::automation {
namespace {

constexpr std::string_view kInputTooLarge = "Structured input exceeds byte limit";
constexpr std::string_view kDecodedTooLarge = "Decoded input exceeds byte limit";
constexpr std::string_view kNotSnapshot = "Expected a complete generic GCF snapshot";
constexpr std::string_view kUnknownFormat = "Unknown structured format";
constexpr std::string_view kOutputTooLarge = "Structured output exceeds byte limit";
constexpr std::string_view kNoRoundTrip = "GCF output cannot round-trip exactly";

// Header tokens of documents that describe a change rather than a whole
// value; such a document cannot be read as a value on its own.
constexpr std::array<std::string_view, 5> kPartialHeaderTokens = {
    "delta=", "unchanged=", "session=", "base_root=", "new_root="};

InputError invalid_data(std::string_view text) {
  return InputError{InputError::Kind::InvalidData, std::string(text), 0, 0};
}

InputResult parse_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v)
    return std::unexpected(
        InputError{InputError::Kind::Syntax, std::move(v.error().message), v.error().line,
                   v.error().column});
  return std::move(*v);
}

bool complete_generic_header(std::string_view trimmed) {
  std::string_view line = trimmed.substr(0, trimmed.find('\n'));
  if (line.size() < trimmed.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> tokens = text::split_white_space(line);
  if (tokens.empty() || tokens.front() != "GCF") return false;
  bool generic = false;
  for (std::string_view t : tokens) {
    if (t == "profile=generic") generic = true;
    for (std::string_view p : kPartialHeaderTokens)
      if (t.starts_with(p)) return false;
  }
  return generic;
}

}  // namespace

std::string InputError::display() const {
  if (kind == Kind::InvalidData) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

InputError gcf_error_to_io(std::string text) {
  return InputError{InputError::Kind::InvalidData, std::move(text), 0, 0};
}

std::expected<StructuredDocument, InputError> read_structured_document(std::string_view bytes,
                                                                       std::size_t limit) {
  if (bytes.size() > limit) return std::unexpected(invalid_data(kInputTooLarge));
  if (auto bad = text::validate_utf8(bytes)) return std::unexpected(invalid_data(bad->message()));
  std::string_view trimmed = text::trim_white_space_start(bytes);
  if (!trimmed.starts_with("GCF")) {
    auto v = parse_json(bytes);
    if (!v) return std::unexpected(std::move(v.error()));
    return StructuredDocument{std::move(*v), {}};
  }
  if (!complete_generic_header(trimmed)) return std::unexpected(invalid_data(kNotSnapshot));

  auto decoded = gcf::gcf_decode(trimmed, limit);
  if (!decoded) return std::unexpected(gcf_error_to_io(std::move(decoded.error())));
  std::string json_text = json::serialize(*decoded);
  // The decoder counts the same bytes as it builds, so this only catches a
  // count that differs at the very edge.
  if (json_text.size() > limit) return std::unexpected(invalid_data(kDecodedTooLarge));
  *decoded = json::JsonValue();
  // Read again as JSON: the value then has exactly the JSON parser's number
  // kinds and nesting limit.
  auto v = parse_json(json_text);
  if (!v) return std::unexpected(std::move(v.error()));
  return StructuredDocument{std::move(*v), std::move(json_text)};
}

InputResult parse_structured_input(std::string_view bytes, std::size_t limit) {
  auto doc = read_structured_document(bytes, limit);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return std::move(doc->value);
}

InputResult parse_edit_document(std::string_view bytes, std::size_t limit) {
  return parse_structured_input(bytes, limit);
}

namespace {

// Writes `value`; when `owned` is given (the same value, which the caller
// gives up) it is released once the GCF text is written, so that the round
// trip's decoded copy does not double the peak memory. The comparison then
// goes through the JSON text: equal compact texts mean equal values, and only
// texts that differ (members in another order) pay for re-reading the input
// value from its text.
Result<std::string> render(const json::JsonValue& value, json::JsonValue* owned, unsigned format) {
  if (format > 2) return std::unexpected(std::string(kUnknownFormat));
  std::string json_text = json::serialize(value);
  if (json_text.size() > MAX_STRUCTURED_BYTES)
    return std::unexpected(std::string(kOutputTooLarge));
  const auto chosen = static_cast<StructuredFormat>(format);
  if (chosen == StructuredFormat::json) return json_text;

  const bool strict = chosen == StructuredFormat::gcf;
  auto gcf_text = gcf::gcf_encode(value, gcf::kEncodeOptions, MAX_STRUCTURED_BYTES);
  if (!gcf_text) {
    if (!strict) return json_text;
    // Past the budget the text is treated like a finished text over the
    // limit: it cannot pass the round trip.
    if (gcf_text.error().kind == gcf::EncodeFailure::OverBudget)
      return std::unexpected(std::string(kNoRoundTrip));
    return std::unexpected(std::move(gcf_text.error().message));
  }
  const std::size_t json_size = json_text.size();
  if (owned != nullptr) {
    *owned = json::JsonValue();
  } else if (strict) {
    // gcf never falls back: only the JSON text's length is needed from here.
    std::string().swap(json_text);
  }
  bool round_trips = false;
  if (gcf_text->size() <= MAX_STRUCTURED_BYTES) {
    auto back = gcf::gcf_decode(*gcf_text, MAX_STRUCTURED_BYTES);
    if (back && owned == nullptr) {
      round_trips = json::json_equal(*back, value);
    } else if (back) {
      round_trips = json::serialize(*back) == json_text;
      if (!round_trips) {
        auto original = json::parse(json_text);
        round_trips = original && json::json_equal(*back, *original);
      }
    }
  }
  if (!round_trips) {
    if (strict) return std::unexpected(std::string(kNoRoundTrip));
    return json_text;
  }
  if (strict || gcf_text->size() < json_size) return std::move(*gcf_text);
  return json_text;
}

}  // namespace

Result<std::string> render_structured_output(const json::JsonValue& value, unsigned format) {
  return render(value, nullptr, format);
}

Result<std::string> render_structured_output(json::JsonValue&& value, unsigned format) {
  return render(value, &value, format);
}

}  // namespace olnar::automation
