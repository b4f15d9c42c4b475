/*
 * Builds the two texts every CommandError made here carries: a plain one for messages and a
 * diagnostic one for the error line. The factories either copy both from the failure they are
 * given or derive the diagnostic by passing the text through debug_quote. That function walks the
 * text one code point at a time and relies on the sorted range table to decide which characters
 * stand as they are and which become hex escapes.
 */
#include "src/error.h"

#include <cstdint>
#include <utility>

#include "platform/text/text.h"

namespace olnar::indexer {

namespace {

// Code points shown escaped because they print nothing of their own: controls,
// format characters, line and paragraph separators, noncharacters, and the
// combining marks that would fuse with the preceding quote or backslash.
struct Range {
  char32_t lo, hi;
};
// Both ends of a range are inclusive. Keep the entries ascending and disjoint, since the lookup
// stops at the first range that starts above the code point.
constexpr Range kNotPrintable[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x0300, 0x036F},
    {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0600, 0x0605}, {0x0610, 0x061A},
    {0x061C, 0x061C}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DD},
    {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x070F, 0x070F},
    {0x0900, 0x0903}, {0x093A, 0x093C}, {0x093E, 0x094F}, {0x0951, 0x0957},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x180B, 0x180F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2028, 0x202E},
    {0x2060, 0x2064}, {0x2066, 0x206F}, {0x20D0, 0x20FF}, {0x302A, 0x302F},
    {0x3099, 0x309A}, {0xD800, 0xDFFF}, {0xFDD0, 0xFDEF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF},
    {0xE0000, 0xE0FFF},
};

bool is_printable(char32_t cp) {
  for (const Range& r : kNotPrintable) {
    // 'A' (0x41) is past 0x1F but below 0x7F, so the second range already settles it.
    if (cp < r.lo) return true;  // ranges ascend
    if (cp <= r.hi) return false;
  }
  return (cp & 0xFFFE) != 0xFFFE;  // the noncharacters at the end of every plane
}

void append_hex_escape(char32_t cp, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHex[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out += digits[--n];
  out += '}';
}

// strerror text without the " (os error N)" that OsError::message appends.
std::string_view strip_os_suffix(std::string_view message) {
  // The last match is cut, so "No such file (os error 2)" becomes "No such file".
  std::size_t at = message.rfind(" (os error ");
  return at == std::string_view::npos ? message : message.substr(0, at);
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string valid;
  if (!text::is_valid_utf8(text)) {
    valid = text::decode_utf8_lossy(text);
    // The view now points into `valid`, which must therefore outlive the loop.
    text = valid;
  }
  std::string out;
  // Room for the two quotes; escapes may still make the string grow.
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = text::next_code_point(text, pos);
    switch (cp) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (is_printable(cp))
          text::append_utf8(cp, out);
        else
          append_hex_escape(cp, out);
    }
  }
  out += '"';
  return out;
}

namespace {

// Kind { message: "text" }
CommandError structured(CommandError::Kind kind, std::string_view name, std::string text) {
  CommandError e;
  e.kind = kind;
  // Quoted before the move below empties `text`.
  e.diagnostic = std::string(name) + " { message: " + debug_quote(text) + " }";
  e.plain = std::move(text);
  return e;
}

}  // namespace

CommandError CommandError::message(std::string text) {
  CommandError e;
  e.kind = Kind::Message;
  e.diagnostic = debug_quote(text);
  e.plain = std::move(text);
  return e;
}

CommandError CommandError::os(const os::OsError& err) {
  CommandError e;
  e.kind = Kind::Os;
  e.plain = err.message;
  // The code has its own member here, so the suffix would repeat it; the plain form keeps it.
  e.diagnostic = "Os { code: " + text::format_i64(err.code) +
                 ", message: " + debug_quote(strip_os_suffix(err.message)) + " }";
  return e;
}

CommandError CommandError::key_map(const FstError& err) {
  CommandError e;
  // Only TooManyStates keeps a kind of its own; other FstError kinds become KeyMap.
  e.kind = err.kind == FstError::Kind::TooManyStates ? Kind::TooManyStates : Kind::KeyMap;
  e.plain = err.text;
  e.diagnostic = err.diagnostic;
  return e;
}

CommandError CommandError::number_format(std::string text) {
  return structured(Kind::NumberFormat, "NumberFormat", std::move(text));
}

CommandError CommandError::clock(std::string text) {
  return structured(Kind::Clock, "Clock", std::move(text));
}

}  // namespace olnar::indexer
