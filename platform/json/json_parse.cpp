// The parser: one value from the whole text, with the position of the first
// fault.

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <system_error>

#include "platform/bytes/word_scan.h"
#include "platform/fail.h"
#include "platform/json/json.h"
#include "platform/json/kept_objects.h"
#include "platform/text/text.h"

namespace olnar::json {

namespace {

constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kExpectedQuote = "expected `\"`";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";
constexpr const char* kKeyNotNumber = "invalid value: expected key to be a number in quotes";
constexpr const char* kKeyNotFinite = "float key must be finite (got NaN or +/-inf)";

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Values of the open arrays and objects, innermost last; a closing bracket
// moves its values into one exactly sized container. Kept between parses
// (see kept_objects.h) so that large documents do not grow fresh stacks
// every time.
struct ParseStacks {
  std::vector<JsonValue> values;
  // Member names of the open objects: views into the text, or into
  // escaped_names for names with escapes (a deque keeps them in place).
  std::vector<std::string_view> names;
  std::deque<std::string> escaped_names;
};

// Stacks larger than this are released after a parse rather than kept.
constexpr std::size_t kKeptStackEntries = std::size_t{1} << 20;

class Parser {
 public:
  explicit Parser(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser() {
    values_.clear();
    names_.clear();
    if (values_.capacity() > kKeptStackEntries) std::vector<JsonValue>().swap(values_);
    if (names_.capacity() > kKeptStackEntries) std::vector<std::string_view>().swap(names_);
    escaped_names_.clear();
  }

  std::expected<JsonValue, ParseError> run() {
    if (!value()) return std::unexpected(error());
    skip_space();
    if (p_ != end_) {
      fail(p_, kTrailingCharacters);
      return std::unexpected(error());
    }
    return std::move(values_.back());
  }

  // Reads a whole text as a number; false when it is not exactly one.
  bool number_only(JsonValue& out) {
    if (p_ == end_ || !(is_digit(*p_) || *p_ == '-') || !number() || p_ != end_) return false;
    out = std::move(values_.back());
    return true;
  }

  const char* message() const { return message_; }

 private:
  bool fail(const char* at, const char* message) {
    if (message_ == nullptr) {
      error_at_ = at;
      message_ = message;
    }
    return false;
  }
  bool fail_eof(const char* message) { return fail(end_, message); }

  ParseError error() const {
    ParseError e;
    e.message = message_;
    std::size_t line = 1;
    const char* line_start = begin_;
    const char* stop = error_at_ < end_ ? error_at_ + 1 : end_;
    for (const char* q = begin_; q < stop; ++q) {
      q = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(stop - q)));
      if (q == nullptr) break;
      if (q == error_at_) break;  // a LF that is itself at fault ends its own line
      ++line;
      line_start = q + 1;
    }
    e.line = line;
    e.column = static_cast<std::size_t>(stop - line_start);
    return e;
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Parses one value and pushes it onto values_.
  bool value() {
    skip_space();
    if (p_ == end_) return fail_eof(kEofValue);
    switch (*p_) {
      case '"': {
        std::string_view s;
        if (!string(s)) return false;
        values_.emplace_back(s);
        return true;
      }
      case '[': return array();
      case '{': return object();
      case 't':
        if (!ident("true")) return false;
        values_.emplace_back(true);
        return true;
      case 'f':
        if (!ident("false")) return false;
        values_.emplace_back(false);
        return true;
      case 'n':
        if (!ident("null")) return false;
        values_.emplace_back(nullptr);
        return true;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': return number();
      default: return fail(p_, kExpectedValue);
    }
  }

  bool ident(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) >= word.size() &&
        std::memcmp(p_, word.data(), word.size()) == 0) {
      p_ += word.size();
      return true;
    }
    for (char c : word) {  // find where it goes wrong
      if (p_ == end_) return fail_eof(kEofValue);
      if (*p_ != c) return fail(p_, kExpectedIdent);
      ++p_;
    }
    return true;
  }

  bool number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative && ++p_ == end_) return fail_eof(kEofValue);
    // All significant digits accumulate into mantissa; it is exact while
    // there are at most 19 of them.
    std::uint64_t mantissa = 0;
    long int_digits = 0;
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && is_digit(*p_)) return fail(p_, kInvalidNumber);
    } else if (is_digit(*p_)) {
      const char* digits = p_;
      do {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p_ - '0');
        ++p_;
      } while (p_ != end_ && is_digit(*p_));
      int_digits = p_ - digits;
    } else {
      return fail(p_, kInvalidNumber);
    }
    if (p_ == end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E')) return integer(start, negative, mantissa, int_digits);

    long significant = int_digits;
    long fraction_digits = 0;
    // Decimal exponent of the first significant digit relative to the point,
    // to tell overflow from underflow when the float is out of range.
    long magnitude = int_digits;
    if (*p_ == '.') {
      if (++p_ == end_) return fail_eof(kEofValue);
      if (!is_digit(*p_)) return fail(p_, kInvalidNumber);
      const char* fraction = p_;
      if (int_digits == 0) {
        while (p_ != end_ && *p_ == '0') ++p_;
        magnitude = fraction - p_;
      }
      const char* digits = p_;
      while (p_ != end_ && is_digit(*p_)) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p_ - '0');
        ++p_;
      }
      significant += p_ - digits;
      fraction_digits = p_ - fraction;
    }
    long exponent = 0;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      if (++p_ == end_) return fail_eof(kEofValue);
      bool exp_negative = false;
      if (*p_ == '+' || *p_ == '-') {
        exp_negative = *p_ == '-';
        if (++p_ == end_) return fail_eof(kEofValue);
      }
      if (!is_digit(*p_)) return fail(p_, kInvalidNumber);
      while (p_ != end_ && is_digit(*p_)) {
        if (exponent < 100000000) exponent = exponent * 10 + (*p_ - '0');
        ++p_;
      }
      if (exp_negative) exponent = -exponent;
      magnitude += exponent;
    }
    // Exact when the digits fit in a double's mantissa and the power of ten
    // is exact too: one correctly rounded multiplication or division.
    const long power = exponent - fraction_digits;
    if (significant <= 19 && mantissa <= (std::uint64_t{1} << 53) && power >= -22 && power <= 22) {
      double d = static_cast<double>(mantissa);
      d = power < 0 ? d / kPowersOfTen[-power] : d * kPowersOfTen[power];
      values_.emplace_back(negative ? -d : d);
      return true;
    }
    return float_text(start, negative, magnitude);
  }

  // A number without fraction or exponent: an integer of its kind when it
  // fits, else a float.
  bool integer(const char* start, bool negative, std::uint64_t mantissa, long digits) {
    bool fits = digits <= 19;
    if (digits == 20) {  // 10^19 <= value < 10^20: recount with overflow checks
      const char* p = negative ? start + 1 : start;
      fits = true;
      mantissa = 0;
      for (; p != p_; ++p)
        fits = fits && !__builtin_mul_overflow(mantissa, 10, &mantissa) &&
               !__builtin_add_overflow(mantissa, static_cast<std::uint64_t>(*p - '0'), &mantissa);
    }
    if (fits) {
      if (!negative || mantissa == 0) {
        values_.emplace_back(mantissa);
        return true;
      }
      if (mantissa <= std::uint64_t{1} << 63) {
        values_.emplace_back(static_cast<std::int64_t>(0 - mantissa));
        return true;
      }
    }
    return float_text(start, negative, digits);
  }

  bool float_text(const char* start, bool negative, long magnitude) {
    double d = 0;
    const auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      if (magnitude > 0) return fail(p_ - 1, kNumberOutOfRange);
      d = negative ? -0.0 : 0.0;
    }
    values_.emplace_back(d);
    return true;
  }

  // Reads a string starting at the opening quote into out.
  // `out` views the decoded text: in the input when the string has no
  // escapes, else in unescaped_ (valid until the next string).
  bool string(std::string_view& out) {
    ++p_;
    bool escaped = false;
    for (;;) {
      // A run of bytes that stand for themselves, up to a quote, a backslash,
      // a control or the end; bytes above 0x7F are validated per run.
      const char* run = p_;
      bool any_high = false;
      p_ += bytes::plain_quoted_run(p_, static_cast<std::size_t>(end_ - p_), any_high);
      if (any_high) {
        if (const auto bad = text::validate_utf8(std::string_view(run, static_cast<std::size_t>(p_ - run)))) {
          // A sequence cut short by the end of the text is an unfinished
          // string; anything else is a bad code point at its first byte.
          if (bad->error_len || p_ != end_) return fail(run + bad->valid_up_to, kInvalidCodePoint);
          return fail_eof(kEofString);
        }
      }
      if (p_ == end_) return fail_eof(kEofString);
      const char c = *p_;
      if (c == '"') {
        if (escaped) {
          unescaped_.append(run, p_);
          out = unescaped_;
        } else {
          out = std::string_view(run, static_cast<std::size_t>(p_ - run));
        }
        ++p_;
        return true;
      }
      if (c != '\\') return fail(p_, kControlCharacter);
      if (!escaped) unescaped_.clear();
      escaped = true;
      unescaped_.append(run, p_);
      if (!escape(unescaped_)) return false;
    }
  }

  // Reads four hex digits into cp.
  bool hex4(std::uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail_eof(kEofString);
      const int h = text::hex_digit_value(*p_);
      if (h < 0) return fail(p_, kEndOfHexEscape);
      cp = cp * 16 + static_cast<std::uint32_t>(h);
      ++p_;
    }
    return true;
  }

  // At a backslash: appends the escaped character.
  bool escape(std::string& out) {
    if (++p_ == end_) return fail_eof(kEofString);
    const char c = *p_++;
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return fail(p_ - 1, kInvalidEscape);
    }
    std::uint32_t cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(p_ - 1, kInvalidCodePoint);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (p_ == end_) return fail_eof(kEofString);
      if (*p_ != '\\') return fail(p_, kLoneLeadingSurrogate);
      if (++p_ == end_) return fail_eof(kEofString);
      if (*p_ != 'u') return fail(p_, kLoneLeadingSurrogate);
      ++p_;
      std::uint32_t low;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail(p_ - 1, kLoneLeadingSurrogate);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    text::append_utf8(cp, out);
    return true;
  }

  bool enter() {
    if (++depth_ > kMaxParseDepth) return fail(p_, kRecursionLimit);
    ++p_;
    return true;
  }

  bool array() {
    if (!enter()) return false;
    const std::size_t base = values_.size();
    skip_space();
    if (p_ == end_) return fail_eof(kEofList);
    if (*p_ != ']') {
      for (;;) {
        if (!value()) return false;
        skip_space();
        if (p_ == end_) return fail_eof(kEofList);
        if (*p_ == ']') break;
        if (*p_ != ',') return fail(p_, kExpectedListEnd);
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == ']') return fail(p_, kTrailingComma);
      }
    }
    ++p_;
    --depth_;
    JsonArray items(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(base)),
                    std::make_move_iterator(values_.end()));
    values_.resize(base);
    values_.emplace_back(std::move(items));
    return true;
  }

  bool object() {
    if (!enter()) return false;
    const std::size_t base = values_.size();
    const std::size_t name_base = names_.size();
    skip_space();
    if (p_ == end_) return fail_eof(kEofObject);
    if (*p_ != '}') {
      for (;;) {
        if (p_ == end_) return fail_eof(kEofObject);
        if (*p_ != '"') return fail(p_, key_error(*p_));
        std::string_view name;
        if (!string(name)) return false;
        if (name.data() == unescaped_.data()) name = escaped_names_.emplace_back(name);
        names_.push_back(name);
        skip_space();
        if (p_ == end_) return fail_eof(kEofObject);
        if (*p_ != ':') return fail(p_, kExpectedColon);
        ++p_;
        if (!value()) return false;
        skip_space();
        if (p_ == end_) return fail_eof(kEofObject);
        if (*p_ == '}') break;
        if (*p_ != ',') return fail(p_, kExpectedObjectEnd);
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == '}') return fail(p_, kTrailingComma);
      }
    }
    ++p_;
    --depth_;
    const std::size_t n = values_.size() - base;
    std::vector<JsonObject::Member> members;
    members.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      members.emplace_back(std::piecewise_construct, std::forward_as_tuple(names_[name_base + i]),
                           std::forward_as_tuple(std::move(values_[base + i])));
    values_.resize(base);
    names_.resize(name_base);
    values_.emplace_back(JsonObject::from_members(std::move(members)));
    return true;
  }

  static const char* key_error(char c) {
    switch (c) {
      case '-':
      case '[':
      case '{':
      case 't':
      case 'f':
      case 'n': return kKeyMustBeString;
      default: return is_digit(c) ? kKeyMustBeString : kExpectedQuote;
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  detail::KeptObjects<ParseStacks>::Lease stacks_{detail::KeptObjects<ParseStacks>::shared()};
  std::vector<JsonValue>& values_ = (*stacks_).values;
  std::vector<std::string_view>& names_ = (*stacks_).names;
  std::deque<std::string>& escaped_names_ = (*stacks_).escaped_names;
  std::string unescaped_;
  const char* error_at_ = nullptr;
  const char* message_ = nullptr;
};

}  // namespace

std::string ParseError::display() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<JsonValue, ParseError> parse(std::string_view text) { return Parser(text).run(); }

Result<JsonValue> number_key(std::string_view name) {
  Parser parser(name);
  JsonValue v;
  if (parser.number_only(v)) return v;
  if (parser.message() == kNumberOutOfRange) return std::unexpected(std::string(kKeyNotFinite));
  return std::unexpected(std::string(kKeyNotNumber));
}

}  // namespace olnar::json
