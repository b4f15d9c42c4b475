// A slow UTF-8 reference built from first principles, to check the fast
// validator and lossy decoder against: it knows no byte-range table, only
// how each Unicode scalar value is encoded. It enumerates every scalar
// value, remembers every proper prefix of every encoding, and then finds
// maximal invalid subparts as "the longest run that is still a prefix of
// some valid encoding".
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olnar::test_support {

class Utf8Oracle {
 public:
  // Where the first error is: nothing for valid text; error_len nothing for
  // an incomplete tail.
  struct Verdict {
    bool valid = true;
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> error_len;
  };

  Utf8Oracle() : prefix1_(1u << 8), prefix2_(1u << 16), prefix3_(1u << 24) {
    for (std::uint32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const std::string e = encode(cp);
      const auto* b = reinterpret_cast<const unsigned char*>(e.data());
      prefix1_[b[0]] = true;
      if (e.size() > 2) prefix2_[key(b, 2)] = true;
      if (e.size() > 3) prefix3_[key(b, 3)] = true;
    }
  }

  static std::string encode(std::uint32_t cp) {
    std::string s;
    auto put = [&](std::uint32_t v) { s.push_back(static_cast<char>(v)); };
    if (cp < 0x80) {
      put(cp);
    } else if (cp < 0x800) {
      put(0xC0 | cp >> 6), put(0x80 | (cp & 63));
    } else if (cp < 0x10000) {
      put(0xE0 | cp >> 12), put(0x80 | ((cp >> 6) & 63)), put(0x80 | (cp & 63));
    } else {
      put(0xF0 | cp >> 18), put(0x80 | ((cp >> 12) & 63)), put(0x80 | ((cp >> 6) & 63)),
          put(0x80 | (cp & 63));
    }
    return s;
  }

  Verdict check(std::string_view s) const {
    std::size_t i = 0;
    while (i < s.size()) {
      std::size_t len = complete_at(s, i);
      if (len > 0) {
        i += len;
        continue;
      }
      Verdict v;
      v.valid = false;
      v.valid_up_to = i;
      const std::size_t k = longest_prefix_at(s, i);
      if (k == 0 || i + k < s.size()) v.error_len = k == 0 ? 1 : k;
      return v;
    }
    return {};
  }

  std::string lossy(std::string_view s) const {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
      const std::size_t len = complete_at(s, i);
      if (len > 0) {
        out.append(s.substr(i, len));
        i += len;
        continue;
      }
      out.append("\xEF\xBF\xBD");
      i += std::max<std::size_t>(1, longest_prefix_at(s, i));
    }
    return out;
  }

 private:
  static std::uint32_t key(const unsigned char* b, int n) {
    std::uint32_t k = 0;
    for (int j = 0; j < n; ++j) k = k << 8 | b[j];
    return k;
  }

  // Length of a whole valid encoding starting at i, else 0: the bytes must be
  // exactly the encoding of the scalar value they spell.
  static std::size_t complete_at(std::string_view s, std::size_t i) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data()) + i;
    const std::size_t avail = s.size() - i;
    for (std::size_t len = 1; len <= 4 && len <= avail; ++len) {
      std::uint32_t cp;
      if (len == 1) cp = b[0];
      else if (len == 2) cp = (b[0] & 0x1Fu) << 6 | (b[1] & 63u);
      else if (len == 3) cp = (b[0] & 0x0Fu) << 12 | (b[1] & 63u) << 6 | (b[2] & 63u);
      else cp = (b[0] & 0x07u) << 18 | (b[1] & 63u) << 12 | (b[2] & 63u) << 6 | (b[3] & 63u);
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
      if (encode(cp) == s.substr(i, len)) return len;
    }
    return 0;
  }

  std::size_t longest_prefix_at(std::string_view s, std::size_t i) const {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data()) + i;
    const std::size_t avail = s.size() - i;
    if (avail >= 3 && prefix3_[key(b, 3)]) return 3;
    if (avail >= 2 && prefix2_[key(b, 2)]) return 2;
    if (prefix1_[b[0]]) return 1;
    return 0;
  }

  std::vector<bool> prefix1_, prefix2_, prefix3_;
};

}  // namespace olnar::test_support
