#include "platform/text/case_map.h"

#include "platform/text/case_data.h"
#include "platform/text/text.h"

namespace olnar::text {

namespace {

using case_data::class_of;

// Whether a cased letter comes next in one direction, past any
// case-ignorable code points. Bytes that are not UTF-8 end the context like
// the ends of the text do.
bool cased_letter_after(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    const char32_t cp = next_code_point_lenient(s, pos);
    if (cp == kNotACodePoint) return false;
    const std::uint8_t flags = class_of(cp).flags;
    if ((flags & case_data::kCaseIgnorable) == 0) return (flags & case_data::kCased) != 0;
  }
  return false;
}

bool cased_letter_before(std::string_view s, std::size_t pos) {
  while (pos > 0) {
    const char32_t cp = previous_code_point_lenient(s, pos);
    if (cp == kNotACodePoint) return false;
    const std::uint8_t flags = class_of(cp).flags;
    if ((flags & case_data::kCaseIgnorable) == 0) return (flags & case_data::kCased) != 0;
  }
  return false;
}

constexpr char32_t kCapitalSigma = 0x3A3;
constexpr char32_t kFinalSigma = 0x3C2;

}  // namespace

std::string to_lower_full(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char c = utf8[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = next_code_point_lenient(utf8, pos);
    if (cp == kNotACodePoint) {
      out.push_back(c);  // kept as it is; pos moved one byte
      continue;
    }
    const case_data::Class& cls = class_of(cp);
    if (cls.flags & case_data::kLowerSpecial) {
      out.append(case_data::special_lower(cp));
    } else if (cp == kCapitalSigma && !cased_letter_after(utf8, pos) &&
               cased_letter_before(utf8, start)) {
      // The final form closes a word: a cased letter (and case-ignorable
      // code points) before it, none after.
      append_utf8(kFinalSigma, out);
    } else if (cls.lower_delta == 0) {
      out.append(utf8, start, pos - start);
    } else {
      append_utf8(static_cast<char32_t>(static_cast<std::int32_t>(cp) + cls.lower_delta), out);
    }
  }
  return out;
}

}  // namespace olnar::text
