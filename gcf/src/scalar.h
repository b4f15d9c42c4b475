// GCF scalars: how one value, one member key and one plain field declaration
// are written and read. The decoder, the encoder and the constant-column code
// all go through these operations, so whatever one writes another reads back
// identically.
//
//   auto s = olnar::gcf::parse_scalar("12", /*cell=*/false);  // integer 12
//   std::string t = olnar::gcf::render_scalar(value);           // "12", "-", "\"a,b\""
//
// Every operation works on UTF-8 text and never reads past the view it is
// given. Failures are texts that begin with a kind word ("invalid_escape: ...");
// callers pass them on unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fail.h"
#include "platform/json/json.h"

namespace olnar::gcf {

// ---- The four patterns -------------------------------------------------
//
// Hand-written linear matchers. '^' anchors at the start of the text, '$'
// only at its very end (never before a final line feed), bracket ranges are
// ASCII and the white-space class is Unicode White_Space. None allocates or
// backtracks, so any input length is safe.

// ^[a-zA-Z_][a-zA-Z0-9_]*$
bool identifier_pattern_matches(std::string_view s);
// ^-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?$
bool number_pattern_matches(std::string_view s);
// \[[^\]]*\]\s*:   (anywhere in the text)
bool inline_list_pattern_matches(std::string_view s);
// ^[+-]\.?[0-9]|^\.[0-9]|^0[0-9]
bool number_prefix_pattern_matches(std::string_view s);

// ---- Scalar values -----------------------------------------------------

enum class ScalarKind : std::uint8_t {
  Null,        // "-"
  Bool,        // "true", "false"
  Integer,     // signed 64-bit
  Float,       // double
  String,      // UTF-8 text
  Absent,      // "~": the row has no such member (table cells only)
  Attachment,  // "^": the value follows on later lines (table cells only)
};

struct GcfScalar {
  ScalarKind kind = ScalarKind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  double number = 0.0;
  std::string text;
};

// The one number rule of every reader: an integer >= 0 becomes an unsigned
// number, a negative one a signed number, a finite float a float, and an
// infinite or NaN float the unsigned number 0. Null, booleans and strings
// map to their JSON kinds.
// REQUIRES: kind is neither Absent nor Attachment.
json::JsonValue scalar_to_json(GcfScalar&& s);

// ---- Writing -----------------------------------------------------------

// True when a string value cannot be written bare: it would read back as
// something else (a number, a keyword, a marker, a quoted text, a comment, an
// inline list header) or it holds a delimiter, a control or a blank-like
// character that trimming or splitting would damage.
bool needs_quoting(std::string_view s);

// The text in double quotes, escaped exactly as compact JSON escapes it
// (json::append_quoted, which the encoder calls directly): '"', '\\' and
// characters below U+0020 (\b \t \n \f \r, others as \u00xx in lowercase
// hex). Slash, DEL and non-ASCII pass unchanged.
std::string quote_string(std::string_view s);

// ^[a-zA-Z_][a-zA-Z0-9_]*$
bool is_identifier(std::string_view s);

// The member name bare when it is an identifier, else quoted.
std::string render_key(std::string_view name);

// A number `canonical_number` refuses: its plain decimal text (written in
// its place by render_scalar) and the out_of_range error text.
struct NumberRangeError {
  std::string plain;
  std::string message;
};

// The canonical text of a JSON number: integers in the signed 64-bit range in
// decimal; floats as shortest round-trip digits, plain for
// 1e-6 <= |x| < 2^53 (integral values without a fraction, so they read back
// as integers), exponent form ("1e-7", "9.007199254740992e+15") otherwise;
// zero and negative zero as "0".
// Refuses an unsigned integer above INT64_MAX.
// REQUIRES: v.is_number().
std::expected<std::string, NumberRangeError> canonical_number(const json::JsonValue& v);

// "out_of_range: integer <digits> is outside the canonical int64 domain ..."
std::string out_of_range_message(std::string_view digits);

// The scalar text of a value: null "-", booleans, numbers by
// canonical_number (its plain text when refused), strings bare or quoted
// (quoted also when `delimiter` is given and occurs in the string), arrays and
// objects "-". The encoder passes '|' for table cells and ',' for inline list
// items.
std::string render_scalar(const json::JsonValue& v,
                          std::optional<char> delimiter = std::nullopt);

// ---- Reading -----------------------------------------------------------

// Reads one scalar text exactly as given (callers trim). `cell` allows the
// "~" and "^" markers. Integers outside int64 fail with the out_of_range
// text; float overflow gives infinity and underflow zero without error.
Result<GcfScalar> parse_scalar(std::string_view s, bool cell);

// parse_scalar outside cell mode, converted by scalar_to_json, without the
// intermediate GcfScalar.
Result<json::JsonValue> parse_scalar_json(std::string_view s);
// The same, reading into `out` (left unchanged on failure); returns the
// error text, empty on success. Lets callers build values in place.
std::string read_scalar_value(std::string_view s, json::JsonValue& out);

// The whole text must be one quoted string: escapes \" \/ \\ \b \f \n \r \t
// and \uXXXX (surrogate pairs combined; an escaped U+0000 is kept). Refuses
// raw controls, unknown escapes, lone surrogates and bytes after the closing
// quote.
Result<std::string> parse_quoted(std::string_view s);

// Splits at `sep` outside double quotes. Inside quotes a backslash protects
// the next byte. Quotes and backslashes stay in the pieces; pieces are not
// trimmed; the result always has at least one piece.
std::vector<std::string_view> split_unquoted(std::string_view s, char sep);

// Byte position of the first '}' outside quotes (same quote rules as
// split_unquoted), or nothing.
std::optional<std::size_t> find_closing_brace(std::string_view s);

// Split into `pieces` (cleared first), reusing its storage.
void split_unquoted(std::string_view s, char sep, std::vector<std::string_view>& pieces);

// Reads a plain declaration "{a,b,\"c d\"}" into its names in order. Text
// after the closing brace is not examined. Refuses a missing brace
// ("invalid field declaration: "), an entry that is neither an identifier nor
// a quoted name ("invalid field name: "), and repeated names
// ("duplicate_field_name: ").
Result<std::vector<std::string>> parse_field_list(std::string_view s);

}  // namespace olnar::gcf
