#include "platform/text/text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "platform/bytes/word_scan.h"

namespace olnar::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The allowed range of the second byte of a sequence begun by `lead`; the
// narrowed ranges are what exclude overlongs, surrogates and values above
// U+10FFFF. Returns the sequence length, 0 when `lead` cannot begin one.
inline int sequence_shape(unsigned char lead, unsigned char& lo, unsigned char& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) {
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
    return 3;
  }
  if (lead < 0xF5) {
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
    return 4;
  }
  return 0;
}

enum class Scan { Complete, Invalid, Truncated };

// Length of the maximal prefix of a well-formed sequence at p[0..n), n >= 1,
// p[0] >= 0x80, and whether that prefix is a whole sequence, is cut off by a
// byte that cannot continue it, or is cut off by the end of the text.
inline std::size_t scan_sequence(const unsigned char* p, std::size_t n, Scan& how) {
  unsigned char lo, hi;
  const auto len = static_cast<std::size_t>(sequence_shape(p[0], lo, hi));
  how = Scan::Invalid;
  if (len == 0) return 1;
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= n) {
      how = Scan::Truncated;
      return i;
    }
    const bool ok = i == 1 ? p[i] >= lo && p[i] <= hi : is_continuation(p[i]);
    if (!ok) return i;
  }
  how = Scan::Complete;
  return len;
}

// Skips ASCII eight bytes at a time; returns the index of the first
// non-ASCII byte at or after `i`, or n.
inline std::size_t skip_ascii(const unsigned char* p, std::size_t i, std::size_t n) {
  while (i + 8 <= n) {
    if (bytes::load8(reinterpret_cast<const char*>(p + i)) & bytes::kByteHighs) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

bool ascii_letter_equal_lower(std::string_view s, std::string_view lower_word) {
  if (s.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

}  // namespace

// ---- UTF-8 ------------------------------------------------------------

std::string Utf8Error::message() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (;;) {
    i = skip_ascii(p, i, n);
    if (i == n) return std::nullopt;
    Scan how;
    const std::size_t len = scan_sequence(p + i, n - i, how);
    if (how != Scan::Complete) {
      Utf8Error e;
      e.valid_up_to = i;
      // A valid prefix cut short by the end of the text is incomplete, not
      // invalid: more bytes could still finish it.
      if (how == Scan::Invalid) e.error_len = len;
      return e;
    }
    i += len;
  }
}

std::string decode_utf8_lossy(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  std::size_t run = 0;  // start of the pending valid run
  for (;;) {
    i = skip_ascii(p, i, n);
    if (i == n) break;
    Scan how;
    const std::size_t len = scan_sequence(p + i, n - i, how);
    if (how != Scan::Complete) {
      out.append(bytes.data() + run, i - run);
      out.append(kReplacementUtf8);
      run = i + len;
    }
    i += len;
  }
  out.append(bytes.data() + run, n - run);
  return out;
}

namespace {

// UTF-16 code units to UTF-8. An unpaired surrogate or a dangling odd byte
// ends a strict decode with nothing and becomes U+FFFD in a lossy one.
template <bool kStrict>
std::optional<std::string> decode_utf16_units(std::string_view bytes, bool big_endian) {
  if (kStrict && bytes.size() % 2 != 0) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t k) -> char32_t {
    const unsigned a = p[2 * k], b = p[2 * k + 1];
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (std::size_t k = 0; k < units; ++k) {
    char32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const char32_t v = unit(k + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        append_utf8(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00), out);
        ++k;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (kStrict) return std::nullopt;
      u = kReplacement;
    }
    append_utf8(u, out);
  }
  if (bytes.size() % 2 != 0) out.append(kReplacementUtf8);
  return out;
}

}  // namespace

std::string decode_utf16_lossy(std::string_view bytes, bool big_endian) {
  return *decode_utf16_units<false>(bytes, big_endian);
}

std::optional<std::string> decode_utf16_strict(std::string_view bytes, bool big_endian) {
  return decode_utf16_units<true>(bytes, big_endian);
}

std::string encode_utf16(std::string_view utf8, bool big_endian) {
  std::string out;
  out.reserve(utf8.size() * 2);
  auto put = [&](char32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    if (big_endian) {
      out.push_back(hi);
      out.push_back(lo);
    } else {
      out.push_back(lo);
      out.push_back(hi);
    }
  };
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t cp = next_code_point(utf8, pos);
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char b0 = p[pos];
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // Stay inside the view even if the REQUIRES is broken.
  if (pos + static_cast<std::size_t>(len) > s.size()) {
    pos = s.size();
    return kReplacement;
  }
  char32_t cp = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (p[pos + k] & 0x3F);
  pos += static_cast<std::size_t>(len);
  return cp;
}

void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.append(kReplacementUtf8);
  }
}

std::size_t count_code_points(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += !is_continuation(static_cast<unsigned char>(c));
  return n;
}

// ---- White_Space -----------------------------------------------------

bool is_white_space(char32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// The White_Space scans, over either decoder: the strict one for valid UTF-8
// or the lenient one for unchecked bytes (they agree on valid UTF-8).
using NextCodePoint = char32_t (*)(std::string_view, std::size_t&);

template <NextCodePoint kNext>
std::string_view trim_start_with(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_white_space(kNext(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

// On valid UTF-8 the lenient step back is the strict one.
std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end;
    if (!is_white_space(previous_code_point_lenient(s, start))) break;
    end = start;
  }
  return s.substr(0, end);
}

template <NextCodePoint kNext>
std::vector<std::string_view> split_with(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < s.size()) {
    const std::size_t here = pos;
    const bool space = is_white_space(kNext(s, pos));
    if (space && start != std::string_view::npos) {
      pieces.push_back(s.substr(start, here - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(s.substr(start));
  return pieces;
}

}  // namespace

std::string_view trim_white_space_start(std::string_view utf8) {
  return trim_start_with<next_code_point>(utf8);
}

std::string_view trim_white_space_end(std::string_view utf8) {
  return trim_end(utf8);
}

std::string_view trim_white_space(std::string_view utf8) {
  return trim_white_space_end(trim_white_space_start(utf8));
}

std::vector<std::string_view> split_white_space(std::string_view utf8) {
  return split_with<next_code_point>(utf8);
}

// ---- Lenient scans -----------------------------------------------------

char32_t next_code_point_lenient(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kNotACodePoint;
  }
  if (s.size() - pos < len) {
    ++pos;
    return kNotACodePoint;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[pos + k]);
    if (!is_continuation(b)) {
      ++pos;
      return kNotACodePoint;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kNotACodePoint;
  }
  pos += len;
  return cp;
}

char32_t previous_code_point_lenient(std::string_view s, std::size_t& end) {
  // The sequence starts at most three continuation bytes back, and counts
  // only when it decodes to exactly the bytes up to `end`.
  std::size_t start = end - 1;
  while (start > 0 && is_continuation(static_cast<unsigned char>(s[start])) && end - start < 4)
    --start;
  std::size_t next = start;
  const char32_t cp = next_code_point_lenient(s.substr(0, end), next);
  if (next != end) {
    --end;
    return kNotACodePoint;
  }
  end = start;
  return cp;
}

std::string_view trim_white_space_start_lenient(std::string_view s) {
  // Most lines of a document start with a visible ASCII character.
  if (!s.empty() && static_cast<unsigned char>(s[0]) > ' ' && static_cast<unsigned char>(s[0]) < 0x80)
    return s;
  return trim_start_with<next_code_point_lenient>(s);
}

std::string_view trim_white_space_lenient(std::string_view s) {
  return trim_end(trim_start_with<next_code_point_lenient>(s));
}

std::vector<std::string_view> split_white_space_lenient(std::string_view s) {
  return split_with<next_code_point_lenient>(s);
}

std::string_view prefix_code_points(std::string_view utf8, std::size_t n) {
  if (utf8.size() <= n) return utf8;  // never more code points than bytes
  std::size_t seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(utf8[i]))) continue;
    if (seen == n) return utf8.substr(0, i);
    ++seen;
  }
  return utf8;
}

// ---- ASCII helpers ----------------------------------------------------

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// ---- Number text ------------------------------------------------------

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Strips an allowed leading '+' and makes sure what follows starts like a
// number, so "+-1" and "+" never reach from_chars.
bool strip_plus(std::string_view& s, NumberOptions opt) {
  if (!s.empty() && s[0] == '+') {
    if (!opt.allow_plus) return false;
    s.remove_prefix(1);
    return !s.empty() && is_digit(s[0]);
  }
  return true;
}

template <typename T>
std::expected<T, NumberError> parse_integer(std::string_view s, NumberOptions opt) {
  if (!strip_plus(s, opt) || s.empty()) return std::unexpected(NumberError::Invalid);
  T v{};
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range && ptr == s.data() + s.size()) {
    return std::unexpected(NumberError::Overflow);
  }
  if (ec != std::errc() || ptr != s.data() + s.size()) {
    return std::unexpected(NumberError::Invalid);
  }
  return v;
}

// For decimal text that from_chars found out of range: true when the value is
// too large (its first significant digit has a non-negative decimal exponent),
// false when it is too small. The text is already known to be well formed.
bool decimal_too_large(std::string_view s) {
  long long lead = 0;  // exponent of the first significant digit, before 'e'
  bool seen_digit = false, after_point = false;
  long long int_digits = 0, leading_frac_zeros = 0;
  std::size_t i = 0;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      after_point = true;
    } else if (!seen_digit) {
      if (s[i] != '0') {
        seen_digit = true;
        if (!after_point) ++int_digits;
      } else if (after_point) {
        ++leading_frac_zeros;
      }
    } else if (!after_point) {
      ++int_digits;
    }
  }
  lead = int_digits > 0 ? int_digits - 1 : -(leading_frac_zeros + 1);
  long long exp = 0;
  bool exp_negative = false;
  if (i < s.size()) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    for (; i < s.size(); ++i) {
      // Saturate: any exponent beyond this decides the direction alone.
      if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
    }
  }
  return lead + (exp_negative ? -exp : exp) >= 0;
}

}  // namespace

std::expected<std::uint64_t, NumberError> parse_u64(std::string_view s, NumberOptions opt) {
  return parse_integer<std::uint64_t>(s, opt);
}

std::expected<std::int64_t, NumberError> parse_i64(std::string_view s, NumberOptions opt) {
  return parse_integer<std::int64_t>(s, opt);
}

std::expected<double, NumberError> parse_f64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::unexpected(NumberError::Invalid);
  double v;
  if (is_digit(s[0]) || s[0] == '.') {
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v,
                                           std::chars_format::general);
    if (ptr != s.data() + s.size()) return std::unexpected(NumberError::Invalid);
    if (ec == std::errc::result_out_of_range) {
      v = decimal_too_large(s) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
      return std::unexpected(NumberError::Invalid);
    }
  } else if (ascii_letter_equal_lower(s, "inf") || ascii_letter_equal_lower(s, "infinity")) {
    v = std::numeric_limits<double>::infinity();
  } else if (ascii_letter_equal_lower(s, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    return std::unexpected(NumberError::Invalid);
  }
  return negative ? -v : v;
}

std::string format_u64(std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string format_i64(std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

ShortestDigitBuffer shortest_digit_buffer(double v) {
  ShortestDigitBuffer d;
  d.negative = std::signbit(v);
  // Scientific notation without a precision gives the shortest digits that
  // read back to v: "[-]d[.ddd]e(+|-)xx", with no trailing zeros but for 0.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') ++p;
  for (; *p != 'e'; ++p)
    if (*p != '.') d.digits[d.count++] = *p;
  ++p;
  const bool exp_negative = *p == '-';
  std::from_chars(p + 1, r.ptr, d.exponent);
  if (exp_negative) d.exponent = -d.exponent;
  return d;
}

ShortestDigits shortest_digits(double v) {
  ShortestDigits d;
  d.negative = std::signbit(v);
  if (!std::isfinite(v)) return d;
  const ShortestDigitBuffer b = shortest_digit_buffer(v);
  d.digits.assign(b.digits, static_cast<std::size_t>(b.count));
  d.exponent = b.exponent;
  return d;
}

std::string format_fixed(double v, int decimals) {
  if (decimals < 0) decimals = 0;
  // The longest finite double has 309 integer digits, plus sign and point.
  std::string out(static_cast<std::size_t>(decimals) + 320, '\0');
  const auto r = std::to_chars(out.data(), out.data() + out.size(), v, std::chars_format::fixed,
                               decimals);
  out.resize(static_cast<std::size_t>(r.ptr - out.data()));
  return out;
}

}  // namespace olnar::text
