/*
 * Splits, joins and converts paths by string rules alone, taking the path style as an argument
 * where the rules differ. Splitting first measures the root, so that a drive or a server with its
 * share stays one piece, and then walks the rest separator by separator. The conversions pass
 * between UTF-16 and WTF-8, a UTF-8 superset that can also hold unpaired surrogates, so such names
 * survive a round trip. Turning a path into text is the lossy step and belongs after all path
 * work.
 */
#include "platform/os/path_rules.h"

#include "platform/text/text.h"

namespace olnar::os {

namespace {

constexpr std::string_view kExtendedPrefix = "\\\\?\\";
constexpr std::string_view kExtendedUncPrefix = "\\\\?\\UNC\\";

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The end of the component that starts at `from`, at its separator or the
// end of the path.
std::size_t component_end(PathStyle style, std::string_view path, std::size_t from) {
  while (from < path.size() && !is_path_separator(style, path[from])) ++from;
  return from;
}

// "server\share\" (or "server\share") from `from` on: the end of the share
// and of its separator.
std::size_t share_end(std::string_view path, std::size_t from) {
  // For "\\server\share\dir" with `from` at 2, the first scan stops at 8, the second at 14, and
  // the result is 15. A path that ends inside the server or share name gives its full length.
  std::size_t at = component_end(PathStyle::Windows, path, from);
  if (at < path.size()) at = component_end(PathStyle::Windows, path, at + 1);
  return at < path.size() ? at + 1 : at;
}

std::size_t windows_root_length(std::string_view path) {
  auto sep = [&](std::size_t i) {
    return i < path.size() && is_path_separator(PathStyle::Windows, path[i]);
  };
  // The longer prefix must be tested first, because it also begins with the shorter one; otherwise
  // "UNC" would be taken for the whole root name.
  if (path.starts_with(kExtendedUncPrefix)) return share_end(path, kExtendedUncPrefix.size());
  if (path.starts_with(kExtendedPrefix)) {
    const std::size_t at = kExtendedPrefix.size();
    // "\\?\C:\x" has a root of 7: four for the prefix, then the drive, colon and separator.
    if (at + 1 < path.size() && is_drive_letter(path[at]) && path[at + 1] == ':')
      return sep(at + 2) ? at + 3 : at + 2;
    // Without a drive letter, the first component after the prefix belongs to the root, together
    // with its separator.
    const std::size_t end = component_end(PathStyle::Windows, path, at);
    return end < path.size() ? end + 1 : end;
  }
  // This has to come before the single separator test, which would also match and cut the root to
  // 1.
  if (sep(0) && sep(1)) return share_end(path, 2);
  if (sep(0)) return 1;
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') return sep(2) ? 3 : 2;
  return 0;
}

// Surrogates are deliberately not rejected: 0xD800 becomes ED A0 80, which strict UTF-8 forbids.
void append_wtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point (surrogates included) at `pos`, advancing past it; a byte
// that does not start a well-formed WTF-8 sequence gives U+FFFD and is
// skipped alone.
char32_t next_wtf8(std::string_view s, std::size_t& pos) {
  // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would
  // break the range tests below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could start nothing but overlong forms,
  // so all of them get length 0.
  std::size_t len = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (lead > 0xF4) len = 0;
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  char32_t cp = lead & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned b = byte(pos + k);
    if ((b & 0xC0) != 0x80) {
      // Moving by one byte lets the byte that broke the sequence be read afresh: E2 41 gives
      // U+FFFD and then "A".
      ++pos;
      return 0xFFFD;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  // Overlong forms and values beyond Unicode are not WTF-8.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // E0 80 80 decodes to 0, below the three-byte minimum of 0x800, and F4 90 80 80 to 0x110000;
  // both are refused.
  if (cp < kMin[len] || cp > 0x10FFFF) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

}  // namespace

std::string join_path_in(PathStyle style, std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  // An empty `dir` gets no separator, since that would turn a relative name into a rooted path.
  if (!out.empty() && !is_path_separator(style, out.back())) out.push_back(path_separator(style));
  const std::size_t at = out.size();
  out.append(name);
  // The loop starts at `at`, so slashes already in `dir` stay as they were.
  if (style == PathStyle::Windows)
    for (std::size_t i = at; i < out.size(); ++i)
      if (out[i] == '/') out[i] = '\\';
  return out;
}

// A path that ends in a separator gives an empty name. The result is a view into `path` and must
// not outlive it.
std::string_view file_name_in(PathStyle style, std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !is_path_separator(style, path[i - 1])) --i;
  return path.substr(i);
}

std::size_t path_root_length(PathStyle style, std::string_view path) {
  if (style == PathStyle::Windows) return windows_root_length(path);
  return !path.empty() && path.front() == '/' ? 1 : 0;
}

std::vector<std::string_view> path_components_in(PathStyle style, std::string_view path) {
  std::vector<std::string_view> parts;
  const std::size_t root = path_root_length(style, path);
  // The root keeps its separator, so "C:\a\.\b" gives "C:\", "a" and "b". Components called ".."
  // are kept, not resolved.
  if (root > 0) parts.push_back(path.substr(0, root));
  std::size_t i = root;
  while (i < path.size()) {
    const std::size_t j = component_end(style, path, i);
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

std::string extended_length_path(std::string_view full_path) {
  if (full_path.starts_with(kExtendedPrefix)) return std::string(full_path);
  const auto sep = [&](std::size_t i) {
    return i < full_path.size() && is_path_separator(PathStyle::Windows, full_path[i]);
  };
  std::string out;
  if (sep(0) && sep(1)) {
    out = std::string(kExtendedUncPrefix);
    out.append(full_path.substr(2));
  } else {
    out = std::string(kExtendedPrefix);
    out.append(full_path);
  }
  // Windows does not normalize paths with this prefix, so a forward slash would no longer act as a
  // separator.
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::u16string wtf8_to_utf16(std::string_view wtf8) {
  std::u16string out;
  // Enough for any input, as no sequence yields more units than it has bytes.
  out.reserve(wtf8.size());
  std::size_t pos = 0;
  while (pos < wtf8.size()) {
    const char32_t cp = next_wtf8(wtf8, pos);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction, which splits into D83D and DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string utf16_to_wtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3 / 2);
  for (std::size_t k = 0; k < utf16.size(); ++k) {
    char32_t u = utf16[k];
    // Only a high surrogate directly followed by a low one is combined, and `++k` then consumes
    // the second unit. Any other surrogate is encoded by itself.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < utf16.size() && utf16[k + 1] >= 0xDC00 &&
        utf16[k + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (utf16[++k] - 0xDC00);
    }
    append_wtf8(u, out);
  }
  return out;
}

std::string wtf8_to_text_lossy(std::string_view wtf8) {
  if (text::is_valid_utf8(wtf8)) return std::string(wtf8);
  // Going through UTF-16 makes an unpaired surrogate one bad unit for the decoder instead of three
  // bad bytes.
  const std::u16string units = wtf8_to_utf16(wtf8);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    // Low byte first, to match the little-endian flag passed to the decoder.
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return text::decode_utf16_lossy(bytes, /*big_endian=*/false);
}

std::string path_to_text(std::string_view path) {
  if constexpr (kNativePathStyle == PathStyle::Windows) return wtf8_to_text_lossy(path);
  return text::decode_utf8_lossy(path);
}

}  // namespace olnar::os
