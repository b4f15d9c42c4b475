// GCF scalars.

#include "gcf/src/scalar.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "platform/bytes/word_scan.h"
#include "platform/fail.h"
#include "platform/text/text.h"

namespace olnar::gcf {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Only ASCII letters and '_' qualify, so the bytes of a multi-byte UTF-8 character are refused. A
// member name such as "é" is therefore no identifier, and render_key writes it in quotes.
bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

// Skips [0-9]* from `i`.
std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  // Equals the incoming `i` when no digit stood there. number_shape compares the two to refuse
  // "1." and "1e+", where at least one digit is required.
  return i;
}

// Writes the low 16 bits, highest digit first and padded with zeros: 0x09 becomes "0009". The
// masks drop higher bits of `v`.
void append_hex4(std::uint32_t v, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back(kHex[(v >> 12) & 0xF]);
  out.push_back(kHex[(v >> 8) & 0xF]);
  out.push_back(kHex[(v >> 4) & 0xF]);
  out.push_back(kHex[v & 0xF]);
}

// Four hex digits at s[pos..pos+4); nothing when they are not all hex.
// REQUIRES: pos + 4 <= s.size().
std::optional<std::uint32_t> read_hex4(std::string_view s, std::size_t pos) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = text::hex_digit_value(s[pos + k]);
    if (h < 0) return std::nullopt;
    // For "00e9" `v` runs 0, 0, 14, 233. Four digits give at most 0xFFFF, so this cannot overflow.
    v = v * 16 + static_cast<std::uint32_t>(h);
  }
  return v;
}

// The four escape bytes as message text; a character cut by the window
// becomes U+FFFD so the message stays UTF-8.
std::string escape_bytes_text(std::string_view s, std::size_t pos) {
  return text::decode_utf8_lossy(s.substr(pos, 4));
}

// Characters that force quotes besides ASCII controls and delimiters.
bool is_quote_forcing_char(char32_t c) {
  if (c >= 0x80 && c <= 0x9F) return true;
  switch (c) {
    // These and the run 0x2000 to 0x200A are blanks outside ASCII, which a reader's Unicode
    // trimming would strip from the ends of a bare string. 0xFEFF is the byte order mark; Unicode
    // does not count it as White_Space, yet it forces quotes here too.
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

// ---- Patterns ------------------------------------------------------------

bool identifier_pattern_matches(std::string_view s) {
  if (s.empty() || !is_ident_start(s[0])) return false;
  for (std::size_t i = 1; i < s.size(); ++i)
    if (!is_ident_char(s[i])) return false;
  return true;
}

namespace {

// None means the text is no number at all. The other two pick the reader: an Integer must fit
// int64 or is refused, while a Float goes to text::parse_f64. The spelling decides, not the value,
// so "1e3" is a Float although it is whole.
enum class NumberShape : std::uint8_t { None, Integer, Float };

// NUMBER_PATTERN, telling an integer (no fraction, no exponent) from a float.
NumberShape number_shape(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return NumberShape::None;
  // A leading zero must stand alone. For "012" `i` stops at 1 and the final i == n test refuses
  // the text, while "0", "-0" and "0.5" pass.
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    i = skip_digits(s, i + 1);
  } else {
    return NumberShape::None;
  }
  NumberShape shape = NumberShape::Integer;
  if (i < n && s[i] == '.') {
    const std::size_t start = i + 1;
    i = skip_digits(s, start);
    if (i == start) return NumberShape::None;
    shape = NumberShape::Float;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    i = skip_digits(s, start);
    if (i == start) return NumberShape::None;
    shape = NumberShape::Float;
  }
  // Only a scan that used up the whole text counts, so "12abc" and "12 " are not numbers.
  return i == n ? shape : NumberShape::None;
}

// Reads a text of NumberShape::Integer; nothing when outside int64.
std::optional<std::int64_t> read_integer(std::string_view s) {
  // Reading s[0] relies on the precondition: a text of shape Integer holds at least one digit.
  const bool negative = s[0] == '-';
  const std::string_view digits = negative ? s.substr(1) : s;
  // Eighteen nines are still below INT64_MAX, which has 19 digits, so neither the sum nor its
  // negation can overflow. Longer texts go to text::parse_i64 with their sign, because INT64_MIN
  // has no positive counterpart to negate.
  if (digits.size() <= 18) {  // cannot overflow
    std::int64_t v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return negative ? -v : v;
  }
  auto v = text::parse_i64(s);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

bool number_pattern_matches(std::string_view s) { return number_shape(s) != NumberShape::None; }

bool inline_list_pattern_matches(std::string_view s) {
  // Every '[' before a given ']' reaches that same first ']' (the body
  // cannot hold one), so each ']' is tried once and the scan stays linear.
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::size_t open = s.find('[', i);
    if (open == std::string_view::npos) return false;
    const std::size_t close = s.find(']', open + 1);
    if (close == std::string_view::npos) return false;
    std::size_t j = close + 1;
    while (j < n) {
      if (s[j] == ':') return true;
      // next_code_point_lenient advances `next`, and `j` follows only once the character proved to
      // be white space. In "[a] : b" `j` steps over the blank and then finds the ':'.
      std::size_t next = j;
      if (!text::is_white_space(text::next_code_point_lenient(s, next))) break;
      j = next;
    }
    i = close + 1;
  }
  return false;
}

bool number_prefix_pattern_matches(std::string_view s) {
  const std::size_t n = s.size();
  // Matches "+5", "-5", "+.5" and "-.5". A text that starts with a sign cannot fit the two forms
  // below, so this branch settles the answer.
  if (n >= 2 && (s[0] == '+' || s[0] == '-')) {
    if (is_digit(s[1])) return true;
    return n >= 3 && s[1] == '.' && is_digit(s[2]);
  }
  if (n >= 2 && s[0] == '.' && is_digit(s[1])) return true;
  return n >= 2 && s[0] == '0' && is_digit(s[1]);
}

// ---- Conversions -----------------------------------------------------------

json::JsonValue scalar_to_json(GcfScalar&& s) {
  switch (s.kind) {
    case ScalarKind::Bool:
      return json::JsonValue(s.boolean);
    case ScalarKind::Integer:
      return json::JsonValue(s.integer);
    case ScalarKind::Float:
      // JSON has no spelling for infinity or NaN. read_scalar_value applies the same replacement
      // on its own path, so the two must change together.
      if (!std::isfinite(s.number)) return json::JsonValue(std::uint64_t{0});
      return json::JsonValue(s.number);
    case ScalarKind::String:
      return json::JsonValue(std::move(s.text));
    case ScalarKind::Null:
    case ScalarKind::Absent:
    case ScalarKind::Attachment:
      break;
  }
  return json::JsonValue();
}

// ---- Writing ---------------------------------------------------------------

bool needs_quoting(std::string_view s) {
  // Must come first: the tests below read s[0], front() and back().
  if (s.empty()) return true;
  if (s == "-" || s == "^" || s == "~" || s == "true" || s == "false") return true;
  if (s.size() >= 3 && s[0] == '^' && s[1] == '{' && s.back() == '}') return true;
  // Neither pattern covers the other: "1e5" is caught only by the first, "007" and "+5" only by
  // the second.
  if (number_pattern_matches(s) || number_prefix_pattern_matches(s)) return true;
  // Readers trim around list items, so an outer blank would be lost from a bare string.
  if (s.front() == ' ' || s.back() == ' ') return true;
  if (s[0] == '#' || s[0] == '.' || s[0] == '@') return true;
  if (inline_list_pattern_matches(s)) return true;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // A '"' forces quotes at any position, not just the first, because split_unquoted enters its
      // quoted state at any '"' it meets and would then miss later separators.
      if (b < 0x20 || b == '"' || b == ',' || b == '\\' || b == '|') return true;
      ++i;
      continue;
    }
    // The call moves `i` past the whole character, so this path needs no ++i of its own.
    if (is_quote_forcing_char(text::next_code_point_lenient(s, i))) return true;
  }
  return false;
}

std::string quote_string(std::string_view s) {
  std::string out;
  json::append_quoted(s, out);
  return out;
}

bool is_identifier(std::string_view s) { return identifier_pattern_matches(s); }

std::string render_key(std::string_view name) {
  if (is_identifier(name)) return std::string(name);
  return quote_string(name);
}

std::string out_of_range_message(std::string_view digits) {
  std::string m = "out_of_range: integer ";
  m.append(digits);
  m.append(
      " is outside the canonical int64 domain [-9223372036854775808, "
      "9223372036854775807]; model larger values as strings (SPEC 2.3.2)");
  return m;
}

namespace {

// Below this magnitude a float is written in exponent form...
constexpr double kPlainFloatMin = 0.000001;
// ...and from this one on (2^53) as well.
constexpr double kPlainFloatLimit = 9007199254740992.0;

std::string canonical_float(double d) {
  // Also true for negative zero, whose sign is dropped. The text "0" reads back as an integer.
  if (d == 0.0) return "0";
  // No reader yields these, but a value built in code can hold one; spell
  // them as the float reader's words rather than as an empty digit string.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  const text::ShortestDigits sd = text::shortest_digits(d);
  const std::string& dg = sd.digits;
  std::string out;
  if (sd.negative) out.push_back('-');
  const double mag = std::fabs(d);
  if (mag >= kPlainFloatMin && mag < kPlainFloatLimit) {
    const int e = sd.exponent;
    if (e < 0) {
      out.append("0.");
      // For 0.00025 the digits are "25" and the exponent is -4, so three zeros follow "0." and the
      // result is "0.00025".
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out.append(dg);
    } else {
      // The exponent is the power of ten of the first digit. For 1500 the digits "15" with
      // exponent 3 give int_len 4, so two zeros are appended. For 12.5 the digits "125" with
      // exponent 1 give int_len 2, so the point goes after "12".
      const auto int_len = static_cast<std::size_t>(e) + 1;
      if (dg.size() <= int_len) {
        out.append(dg);
        out.append(int_len - dg.size(), '0');
      } else {
        out.append(dg, 0, int_len);
        out.push_back('.');
        out.append(dg, int_len, std::string::npos);
      }
    }
    return out;
  }
  out.push_back(dg[0]);
  if (dg.size() > 1) {
    out.push_back('.');
    out.append(dg, 1, std::string::npos);
  }
  out.push_back('e');
  // The sign is written for positive exponents too, and the digits after it come from the absolute
  // value, so std::to_string adds no second '-'.
  out.push_back(sd.exponent < 0 ? '-' : '+');
  out.append(std::to_string(sd.exponent < 0 ? -sd.exponent : sd.exponent));
  return out;
}

}  // namespace

std::expected<std::string, NumberRangeError> canonical_number(const json::JsonValue& v) {
  if (v.is_unsigned()) {
    const std::uint64_t u = v.as_unsigned();
    std::string digits = text::format_u64(u);
    if (u > static_cast<std::uint64_t>(INT64_MAX)) {
      // The message is built before `digits` is moved into the error; the other order would quote
      // an emptied string.
      std::string message = out_of_range_message(digits);
      return std::unexpected(NumberRangeError{std::move(digits), std::move(message)});
    }
    return digits;
  }
  if (v.is_negative()) return text::format_i64(v.as_negative());
  return canonical_float(v.as_float());
}

std::string render_scalar(const json::JsonValue& v, std::optional<char> delimiter) {
  switch (v.kind()) {
    case json::Kind::Null:
      return "-";
    case json::Kind::Bool:
      return v.as_bool() ? "true" : "false";
    case json::Kind::Number: {
      auto t = canonical_number(v);
      if (!t) return std::move(t.error().plain);
      return std::move(*t);
    }
    case json::Kind::String: {
      const std::string& s = v.as_string();
      // needs_quoting already answers true for any ',' or '|', so the delimiter test changes the
      // result only for some other delimiter.
      if (needs_quoting(s) ||
          (delimiter && s.find(*delimiter) != std::string::npos))
        return quote_string(s);
      return s;
    }
    case json::Kind::Array:
    case json::Kind::Object:
      break;
  }
  return "-";
}

// ---- Reading ---------------------------------------------------------------

namespace {

// A text that matches NUMBER_PATTERN: an integer when it has no fraction or
// exponent (refused outside int64), else the nearest double. Returns the
// error text, empty on success.
std::string read_number(std::string_view s, NumberShape shape, GcfScalar& r) {
  if (shape == NumberShape::Integer) {
    auto i = read_integer(s);
    // The message is never empty, which matters because parse_scalar takes an empty text as
    // success.
    if (!i) return out_of_range_message(s);
    r.kind = ScalarKind::Integer;
    r.integer = *i;
    return {};
  }
  auto f = text::parse_f64(s);
  r.kind = ScalarKind::Float;
  r.number = f ? *f : 0.0;
  return {};
}

}  // namespace

Result<GcfScalar> parse_scalar(std::string_view s, bool cell) {
  GcfScalar r;
  if (s.empty()) {
    r.kind = ScalarKind::String;
    return r;
  }
  // Tested before keywords and numbers so that a quoted "12" or "true" stays a string.
  if (s[0] == '"') {
    auto q = parse_quoted(s);
    if (!q) return std::unexpected(std::move(q.error()));
    r.kind = ScalarKind::String;
    r.text = std::move(*q);
    return r;
  }
  // The one-byte markers come before number_shape, which finds no digit in "-" and would let it
  // end up as a plain string instead of null.
  if (s.size() == 1) {
    switch (s[0]) {
      case '~':
        if (!cell) return std::unexpected(std::string("invalid_missing: ~ outside tabular row cell"));
        r.kind = ScalarKind::Absent;
        return r;
      case '^':
        if (!cell)
          return std::unexpected(
              std::string("invalid_attachment_marker: ^ outside tabular row cell"));
        r.kind = ScalarKind::Attachment;
        return r;
      case '-':
        r.kind = ScalarKind::Null;
        return r;
      default:
        break;
    }
  }
  if (s == "true" || s == "false") {
    r.kind = ScalarKind::Bool;
    r.boolean = s[0] == 't';
    return r;
  }
  if (const NumberShape shape = number_shape(s); shape != NumberShape::None) {
    if (auto e = read_number(s, shape, r); !e.empty()) return std::unexpected(std::move(e));
    return r;
  }
  // Whatever matched nothing above is a bare string, kept byte for byte without trimming.
  r.kind = ScalarKind::String;
  r.text.assign(s);
  return r;
}

std::string read_scalar_value(std::string_view s, json::JsonValue& out) {
  // The '\0' stands in for a missing first byte, so an empty text fails every test below and
  // becomes an empty string, as in parse_scalar.
  const char c = s.empty() ? '\0' : s[0];
  // A number can begin only with '-' or a digit, so other texts skip the pattern scan.
  const NumberShape shape =
      (c == '-' || (c >= '0' && c <= '9')) ? number_shape(s) : NumberShape::None;
  if (c == '"') {
    auto q = parse_quoted(s);
    if (!q) return std::move(q.error());
    out = json::JsonValue(std::move(*q));
  } else if (shape == NumberShape::Integer) {
    auto v = read_integer(s);
    if (!v) return out_of_range_message(s);
    out = json::JsonValue(*v);
  } else if (shape == NumberShape::Float) {
    auto f = text::parse_f64(s);
    const double d = f ? *f : 0.0;
    out = std::isfinite(d) ? json::JsonValue(d) : json::JsonValue(std::uint64_t{0});
  } else if ((s.size() == 1 && (c == '~' || c == '^' || c == '-')) ||
             (c == 't' && s == "true") || (c == 'f' && s == "false")) {
    // With `cell` false the texts "~" and "^" come back as errors, so scalar_to_json never
    // receives the two kinds its precondition excludes. `out` is assigned only after success here,
    // as in the other branches.
    auto r = parse_scalar(s, false);
    if (!r) return std::move(r.error());
    out = scalar_to_json(std::move(*r));
  } else {
    out = json::JsonValue(std::string(s));
  }
  return {};
}

Result<json::JsonValue> parse_scalar_json(std::string_view s) {
  json::JsonValue out;
  std::string error = read_scalar_value(s, out);
  if (!error.empty()) return std::unexpected(std::move(error));
  return out;
}

Result<std::string> parse_quoted(std::string_view s) {
  const auto unterminated = [] { return std::unexpected(std::string("unterminated_quote")); };
  if (s.size() < 2 || s[0] != '"') return unterminated();
  const std::size_t n = s.size();
  std::string out;
  out.reserve(n - 2);
  std::size_t i = 1;
  while (true) {
    // Copy the run of ordinary bytes (up to a quote, a backslash or a
    // control) in one piece.
    bool any_high = false;  // bytes above 0x7F are copied as they are
    // The run may be empty, for instance when two escapes follow each other. `run` is then equal
    // to `i` and nothing is appended.
    const std::size_t run = i + bytes::plain_quoted_run(s.data() + i, n - i, any_high);
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= n) return unterminated();
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      // The closing quote must be the last byte of the view, which is why callers trim first.
      if (i == n - 1) return out;
      return std::unexpected(std::string("trailing_characters: after closing quote"));
    }
    if (c < 0x20) {
      std::string m = "invalid_escape: unescaped control U+";
      append_hex4(c, m);
      return std::unexpected(std::move(m));
    }
    // A backslash.
    if (i == n - 1) return unterminated();
    const char e = s[i + 1];
    switch (e) {
      case '"': out.push_back('"'); i += 2; continue;
      case '/': out.push_back('/'); i += 2; continue;
      case '\\': out.push_back('\\'); i += 2; continue;
      case 'b': out.push_back('\b'); i += 2; continue;
      case 'f': out.push_back('\f'); i += 2; continue;
      case 'n': out.push_back('\n'); i += 2; continue;
      case 'r': out.push_back('\r'); i += 2; continue;
      case 't': out.push_back('\t'); i += 2; continue;
      case 'u': break;
      default: {
        // Steps over one whole character after the backslash, so an unknown escape before a
        // multi-byte character is reported with that character intact.
        std::size_t end = i + 1;
        text::next_code_point_lenient(s, end);
        std::string m = "invalid_escape: unknown \\";
        m.append(text::decode_utf8_lossy(s.substr(i + 1, end - (i + 1))));
        return std::unexpected(std::move(m));
      }
    }
    const std::size_t p = i;
    // The escape occupies p to p + 5, so this test also meets read_hex4's precondition. An escape
    // that ends exactly at the view's end is let through only when a byte remains, since p + 5
    // must be below n.
    if (p + 5 >= n) return std::unexpected(std::string("invalid_escape: incomplete unicode"));
    const auto hi = read_hex4(s, p + 2);
    if (!hi)
      return std::unexpected("invalid_escape: invalid unicode \\u" + escape_bytes_text(s, p + 2));
    char32_t cp = *hi;
    if (*hi >= 0xD800 && *hi <= 0xDBFF) {
      if (p + 11 >= n || s[p + 6] != '\\' || s[p + 7] != 'u')
        return std::unexpected(std::string("invalid_surrogate: isolated high surrogate"));
      const auto lo = read_hex4(s, p + 8);
      if (!lo)
        return std::unexpected("invalid_surrogate: invalid low surrogate \\u" +
                               escape_bytes_text(s, p + 8));
      if (*lo < 0xDC00 || *lo > 0xDFFF)
        return std::unexpected(std::string("invalid_surrogate: expected low surrogate"));
      cp = 0x10000 + (*hi - 0xD800) * 0x400 + (*lo - 0xDC00);
      i = p + 12;
    } else if (*hi >= 0xDC00 && *hi <= 0xDFFF) {
      return std::unexpected(std::string("invalid_surrogate: isolated low surrogate"));
    } else {
      i = p + 6;
    }
    text::append_utf8(cp, out);
  }
}

namespace {

// Calls on_byte(i, in_quotes_before) for each byte position that lies outside
// quotes, following the shared quote and backslash rules. Stops early when
// on_byte returns true, returning that position.
template <typename F>
std::optional<std::size_t> scan_unquoted(std::string_view s, F&& on_byte) {
  bool in_quotes = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_quotes) {
      if (c == '"')
        in_quotes = false;
      else if (c == '\\')
        ++i;  // the next byte is taken whatever it is
      // Quoted bytes never reach on_byte. A backslash outside quotes has no special meaning and is
      // passed on like any other byte.
      continue;
    }
    if (c == '"') {
      in_quotes = true;
      continue;
    }
    if (on_byte(i)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string_view> split_unquoted(std::string_view s, char sep) {
  std::vector<std::string_view> pieces;
  split_unquoted(s, sep, pieces);
  return pieces;
}

void split_unquoted(std::string_view s, char sep, std::vector<std::string_view>& pieces) {
  // The pieces are views into `s`, so they stay valid only as long as the text behind it. For
  // a,"b,c",d the result is a, then "b,c" with its quotes, then d.
  pieces.clear();
  std::size_t start = 0;
  const char* const data = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  while ((i = bytes::find_either(data, i, n, sep, '"')) < n) {
    if (data[i] == sep) {
      pieces.emplace_back(data + start, i - start);
      start = ++i;
      continue;
    }
    // Inside quotes a backslash takes the next byte whatever it is.
    ++i;
    while ((i = bytes::find_either(data, i, n, '"', '\\')) < n) {
      if (data[i] == '"') {
        ++i;
        break;
      }
      i += 2;
    }
  }
  // Appended unconditionally: it holds the text after the last separator, so an empty input gives
  // one empty piece and "a," gives two.
  pieces.emplace_back(data + start, n - start);
}

std::optional<std::size_t> find_closing_brace(std::string_view s) {
  return scan_unquoted(s, [&](std::size_t i) { return s[i] == '}'; });
}

Result<std::vector<std::string>> parse_field_list(std::string_view s) {
  std::optional<std::size_t> close;
  if (s.size() >= 2 && s[0] == '{') close = find_closing_brace(s);
  if (!close) return std::unexpected("invalid field declaration: " + std::string(s));
  std::vector<std::string> names;
  std::unordered_set<std::string> taken;
  const std::string_view body = s.substr(1, *close - 1);
  // split_unquoted would return one empty piece for "{}", which the loop would refuse as an
  // invalid name. An empty declaration is allowed and yields no names.
  if (body.empty()) return names;
  for (std::string_view piece : split_unquoted(body, ',')) {
    const std::string_view t = text::trim_white_space_lenient(piece);
    std::string name;
    // The size test keeps a lone '"' from counting as both the opening and the closing quote.
    if (t.size() > 1 && t.front() == '"' && t.back() == '"') {
      auto q = parse_quoted(t);
      if (!q) return std::unexpected(std::move(q.error()));
      name = std::move(*q);
    } else if (identifier_pattern_matches(t)) {
      name.assign(t);
    } else {
      return std::unexpected("invalid field name: " + std::string(t));
    }
    // Compares decoded names, so a and "a" in one declaration collide. insert copies the name,
    // which leaves it intact for the message and for the move below.
    if (!taken.insert(name).second) return std::unexpected("duplicate_field_name: " + name);
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace olnar::gcf
