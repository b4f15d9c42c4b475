// Structured input and output: every document that enters or leaves the
// program through the automation commands, and every edits document handed
// to the tag library.
//
//   auto doc = parse_structured_input(bytes, MAX_STRUCTURED_BYTES);
//   if (!doc) fail(doc.error().display());
//   auto text = render_structured_output(*doc, StructuredFormat::gcf);
//
// Input is JSON or a complete GCF document of the generic profile, told apart
// by the first non-blank characters; either way the result is exactly the
// value the JSON parser gives for the document written as JSON. Output is
// compact JSON, GCF (only when it decodes back to the very same value), or the
// shorter of the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/fail.h"
#include "platform/json/json.h"

namespace olnar::automation {

enum class StructuredFormat : std::uint8_t { json = 0, gcf = 1, auto_ = 2 };

// The output limit of render_structured_output (for the JSON and the GCF
// text) and the input limit of the data commands.
inline constexpr std::size_t MAX_STRUCTURED_BYTES = 67108864;
// The input limit the tag library passes for an edits document.
inline constexpr std::size_t MAX_EDIT_DOCUMENT_BYTES = 33554432;

// A document that cannot be read. Callers use only display().
struct InputError {
  enum class Kind : std::uint8_t {
    InvalidData,  // limits, UTF-8, GCF header and decoder texts: the text alone
    Syntax,       // JSON parser: message " at line " L " column " C
  };
  Kind kind = Kind::InvalidData;
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  std::string display() const;
};

using InputResult = std::expected<json::JsonValue, InputError>;

// Reads a JSON or generic GCF document of at most `limit` bytes (a document
// of exactly `limit` bytes passes). Refuses, in this order: more bytes than
// the limit ("Structured input exceeds byte limit"), bytes that are not UTF-8
// (the UTF-8 check's text), a JSON syntax error (the parser's display text),
// a GCF start whose first line is not a complete generic snapshot header
// ("Expected a complete generic GCF snapshot"), a GCF decoder error (its text
// unchanged), and a decoded document whose JSON text is longer than the
// limit ("Decoded input exceeds byte limit"; the decoder itself stops there
// too, so a small document that expands hugely never exhausts memory).
// A GCF document comes back as its compact JSON text re-parsed, so number
// kinds and the nesting limit are exactly the JSON parser's.
InputResult parse_structured_input(std::string_view bytes, std::size_t limit);

// A document as parse_structured_input reads it, with the compact JSON text
// of a document read from GCF (empty for JSON input). That text is exactly
// what writing the value as JSON gives, so a caller that only wants the JSON
// text need not serialise the value again.
struct StructuredDocument {
  json::JsonValue value;
  std::string json_text;
};
std::expected<StructuredDocument, InputError> read_structured_document(std::string_view bytes,
                                                                       std::size_t limit);

// The reader of the tag library's edits documents: the same contract as
// parse_structured_input. The tag library passes the request's edits bytes as
// received and MAX_EDIT_DOCUMENT_BYTES; the value may be of any kind (the
// caller checks its shape) and a failure's display() is the request's error.
InputResult parse_edit_document(std::string_view bytes, std::size_t limit);

// A GCF decoder error as an input failure whose display text is unchanged.
InputError gcf_error_to_io(std::string text);

// Writes `value` in the format with index `format` (0 json, 1 gcf, 2 auto).
// Refuses, in this order: another index ("Unknown structured format"), a
// JSON text over MAX_STRUCTURED_BYTES ("Structured output exceeds byte
// limit", whatever the format); for gcf an encoder error (its text) and a GCF
// text that is over the limit, does not decode, or decodes to a value that is
// not json_equal to the input ("GCF output cannot round-trip exactly").
// auto gives the GCF text only when it passes those checks and is strictly
// shorter than the JSON text, else the JSON text.
Result<std::string> render_structured_output(const json::JsonValue& value, unsigned format);
// The same, for a caller that gives the value up: it is released as soon as
// the GCF text is written, so the round trip's decoded copy does not double
// the peak memory of a large document.
Result<std::string> render_structured_output(json::JsonValue&& value, unsigned format);

}  // namespace olnar::automation
