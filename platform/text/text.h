// UTF-8, Unicode White_Space and locale-free number text.
//
// Every function here works on bytes that claim to be UTF-8 and never reads
// past the view it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olnar::text {

// ---- UTF-8 ------------------------------------------------------------

// Where strict validation stopped. `error_len` is the length of the maximal
// invalid subpart at `valid_up_to`, or nothing when the text ends inside an
// incomplete sequence.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
  // "invalid utf-8 sequence of N bytes from index I" or
  // "incomplete utf-8 byte sequence from index I".
  std::string message() const;
};

// Nothing when the bytes are valid UTF-8 (no surrogates, no overlongs, at
// most U+10FFFF).
std::optional<Utf8Error> validate_utf8(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !validate_utf8(bytes); }

// Replaces each maximal invalid subpart with U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Decodes UTF-16 code units (pairs of bytes in the given order); an unpaired
// surrogate or a dangling odd byte becomes U+FFFD.
std::string decode_utf16_lossy(std::string_view bytes, bool big_endian);
// The same for text that must be well-formed: nothing when the byte count
// is odd or a surrogate is unpaired.
std::optional<std::string> decode_utf16_strict(std::string_view bytes, bool big_endian);
// Encodes valid UTF-8 as UTF-16 code units in the given order.
std::string encode_utf16(std::string_view utf8, bool big_endian);

// Decodes the code point starting at `pos` of valid UTF-8 and advances pos.
// REQUIRES: pos < s.size() and s is valid UTF-8. (A sequence cut off by the
// end of `s` gives U+FFFD and moves pos to the end; it never reads past.)
char32_t next_code_point(std::string_view s, std::size_t& pos);
// Values above U+10FFFF are appended as U+FFFD.
void append_utf8(char32_t cp, std::string& out);
// Number of code points of valid UTF-8.
std::size_t count_code_points(std::string_view utf8);

// ---- White_Space -----------------------------------------------------

// The 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t cp);
// Strips White_Space code points from both ends of valid UTF-8.
std::string_view trim_white_space(std::string_view utf8);
std::string_view trim_white_space_start(std::string_view utf8);
std::string_view trim_white_space_end(std::string_view utf8);
// Splits valid UTF-8 on runs of White_Space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view utf8);

// ---- Lenient scans ----------------------------------------------------
//
// For text that has not been validated (a document decoder must stay total
// on any bytes): a byte that does not begin a well-formed sequence counts as
// one character of its own, kNotACodePoint, which is never White_Space. On
// valid UTF-8 they agree with the functions above.

inline constexpr char32_t kNotACodePoint = 0xFFFFFFFF;

// Decodes the code point at `pos` and advances pos past it; an invalid or
// truncated sequence gives kNotACodePoint and advances one byte.
// REQUIRES: pos < s.size().
char32_t next_code_point_lenient(std::string_view s, std::size_t& pos);
// Decodes the code point that ends at `end` and moves end back to its start;
// bytes that do not end a well-formed sequence give kNotACodePoint and move
// end back one byte. REQUIRES: 0 < end <= s.size().
char32_t previous_code_point_lenient(std::string_view s, std::size_t& end);
std::string_view trim_white_space_lenient(std::string_view s);
std::string_view trim_white_space_start_lenient(std::string_view s);
std::vector<std::string_view> split_white_space_lenient(std::string_view s);

// The first `n` code points of valid UTF-8 (all of it when it has fewer).
std::string_view prefix_code_points(std::string_view utf8, std::size_t n);

// ---- ASCII helpers ----------------------------------------------------

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// The value of one hexadecimal digit (either letter case), or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- Number text ------------------------------------------------------

enum class NumberError { Invalid, Overflow };

struct NumberOptions {
  bool allow_plus = false;  // accept one leading '+'
};

// The whole text must be the number: no blanks, no trailing bytes.
std::expected<std::uint64_t, NumberError> parse_u64(std::string_view s,
                                                     NumberOptions opt = {});
std::expected<std::int64_t, NumberError> parse_i64(std::string_view s,
                                                    NumberOptions opt = {});
// Decimal or exponent notation with an optional sign, and the words inf,
// infinity and nan in any letter case (not "nan(...)", not hexadecimal).
// Overflow gives an infinity and underflow a zero, both with the sign of the
// text, not an error.
std::expected<double, NumberError> parse_f64(std::string_view s);

std::string format_u64(std::uint64_t v);
std::string format_i64(std::int64_t v);

// The shortest decimal digits that read back to `v` (finite, not zero):
// v = 0.d1d2d3... x 10^(exponent+1), i.e. `exponent` is the decimal exponent
// of the first significant digit. Zero gives digits "0" and exponent 0;
// a non-finite v gives empty digits.
struct ShortestDigits {
  std::string digits;  // no leading or trailing zeros
  int exponent = 0;
  bool negative = false;
};
ShortestDigits shortest_digits(double v);

// The same digits without allocating, for writers on a hot path.
// REQUIRES: v is finite.
struct ShortestDigitBuffer {
  char digits[17];  // the first `count` bytes; a double needs at most 17
  int count = 0;
  int exponent = 0;
  bool negative = false;
};
ShortestDigitBuffer shortest_digit_buffer(double v);

// Fixed-point text with exactly `decimals` digits after the point (none and
// no point when decimals <= 0), rounded to nearest from the exact binary
// value, ties to even, never in exponent form. A negative value that rounds
// to zero keeps its sign ("-0.000").
std::string format_fixed(double v, int decimals);

}  // namespace olnar::text
