/*
 * Converts ID3 text between its stored encodings and UTF-8, and cuts a field into its
 * zero-terminated values. Splitting works on raw bytes and returns views into the caller's buffer,
 * which must outlive them; decoding then makes an owned string from one value at a time. Both
 * steps need the same encoding byte, since it sets the width of the terminator.
 */
#include "platform/audiometa/id3_text.h"

#include "platform/text/text.h"

namespace olnar::audiometa {

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) text::append_utf8(static_cast<unsigned char>(c), out);
  return out;
}

std::string utf8_to_latin1(std::string_view utf8) {
  // Repaired first, so that the loop steps through valid UTF-8.
  const std::string valid = text::decode_utf8_lossy(utf8);
  std::string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const char32_t cp = text::next_code_point(valid, pos);
    // A code point above 0xFF becomes a single '?', however many UTF-8 bytes it had.
    out += cp <= 0xFF ? static_cast<char>(cp) : '?';
  }
  return out;
}

void split_id3_terminated(std::string_view bytes, std::uint8_t encoding, std::string_view& head,
                          std::string_view& rest) {
  const bool wide = encoding == kEncUtf16 || encoding == kEncUtf16Be;
  if (wide) {
    // Steps by whole 16-bit units, so zeros from two neighbouring units are not taken for a
    // terminator: the big-endian bytes 01 00 00 61 hold two characters.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      if (bytes[i] == '\0' && bytes[i + 1] == '\0') {
        head = bytes.substr(0, i);
        rest = bytes.substr(i + 2);
        return;
      }
    }
  } else {
    const std::size_t z = bytes.find('\0');
    if (z != std::string_view::npos) {
      head = bytes.substr(0, z);
      rest = bytes.substr(z + 1);
      return;
    }
  }
  head = bytes;
  rest = {};
}

std::vector<std::string_view> split_id3_values(std::string_view text, std::uint8_t encoding,
                                               std::size_t max_values) {
  std::vector<std::string_view> values;
  std::string_view rest = text;
  // With a zero byte as terminator, "a\0b" gives two values, "a\0" one, and empty text one empty
  // value. Values past max_values are dropped.
  while (values.size() < max_values) {
    std::string_view head;
    std::string_view after;
    const std::size_t before = rest.size();
    split_id3_terminated(rest, encoding, head, after);
    values.push_back(head);
    // No terminator, or a final one: done.
    if (head.size() == before || after.empty()) break;
    rest = after;
  }
  return values;
}

std::string decode_id3_value(std::string_view value, std::uint8_t encoding,
                             bool& big_endian_hint) {
  switch (encoding) {
    case kEncUtf16: {
      if (value.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(value[0]);
        const auto b1 = static_cast<unsigned char>(value[1]);
        if (b0 == 0xFF && b1 == 0xFE) {
          big_endian_hint = false;
          value.remove_prefix(2);
        } else if (b0 == 0xFE && b1 == 0xFF) {
          big_endian_hint = true;
          value.remove_prefix(2);
        }
      }
      // The byte order mark updates the caller's hint, so a later value without a mark is read in
      // the same order if the caller passes the same variable again.
      return text::decode_utf16_lossy(value, big_endian_hint);
    }
    case kEncUtf16Be:
      return text::decode_utf16_lossy(value, true);
    case kEncUtf8:
      return text::decode_utf8_lossy(value);
    // An unknown encoding byte is read as Latin-1 instead of failing.
    default:
      return latin1_to_utf8(value);
  }
}

}  // namespace olnar::audiometa
