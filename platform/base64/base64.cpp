#include "platform/base64/base64.h"

#include <array>
#include <cstdint>

namespace olnar::base64 {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> v{};
  for (auto& x : v) x = kNotInAlphabet;
  for (std::uint8_t i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = i;
  return v;
}
constexpr std::array<std::uint8_t, 256> kValues = make_values();

}  // namespace

std::string encode(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.resize((n + 2) / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t w = std::uint32_t{p[i]} << 16 | std::uint32_t{p[i + 1]} << 8 | p[i + 2];
    *o++ = kAlphabet[w >> 18];
    *o++ = kAlphabet[(w >> 12) & 63];
    *o++ = kAlphabet[(w >> 6) & 63];
    *o++ = kAlphabet[w & 63];
  }
  if (n - i == 1) {
    const std::uint32_t w = std::uint32_t{p[i]} << 16;
    *o++ = kAlphabet[w >> 18];
    *o++ = kAlphabet[(w >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    const std::uint32_t w = std::uint32_t{p[i]} << 16 | std::uint32_t{p[i + 1]} << 8;
    *o++ = kAlphabet[w >> 18];
    *o++ = kAlphabet[(w >> 12) & 63];
    *o++ = kAlphabet[(w >> 6) & 63];
    *o++ = '=';
  }
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  const std::size_t n = text.size();
  if (n % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (n > 0 && text[n - 1] == '=') pad = text[n - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(n / 4 * 3);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t data_end = n - pad;  // every byte before this must be in the alphabet
  for (std::size_t i = 0; i < n; i += 4) {
    std::uint32_t w = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t v = 0;
      if (i + k < data_end) {
        v = kValues[p[i + k]];
        if (v == kNotInAlphabet) return std::nullopt;
      }
      w = w << 6 | v;
    }
    out.push_back(static_cast<char>(w >> 16));
    out.push_back(static_cast<char>(w >> 8));
    out.push_back(static_cast<char>(w));
  }
  out.resize(out.size() - pad);
  // The bits that fall past the last byte must be zero, or two texts would
  // decode to the same bytes.
  if (pad > 0) {
    const std::uint8_t last = kValues[p[data_end - 1]];
    const std::uint8_t unused_mask = pad == 1 ? 0x03 : 0x0F;
    if (last & unused_mask) return std::nullopt;
  }
  return out;
}

}  // namespace olnar::base64
