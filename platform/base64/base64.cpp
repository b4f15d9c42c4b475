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
  if (n == 0) return std::string();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t pad = p[n - 1] != '=' ? 0 : p[n - 2] != '=' ? 1 : 2;
  std::string out(n / 4 * 3, '\0');
  char* o = out.data();
  // Every quartet but the last has four alphabet characters.
  for (std::size_t i = 0; i + 4 < n; i += 4, o += 3) {
    const std::uint8_t a = kValues[p[i]], b = kValues[p[i + 1]], c = kValues[p[i + 2]],
                       d = kValues[p[i + 3]];
    if ((a | b | c | d) & 0xC0) return std::nullopt;  // only kNotInAlphabet has these bits
    const std::uint32_t w = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | c << 6 | d;
    o[0] = static_cast<char>(w >> 16);
    o[1] = static_cast<char>(w >> 8);
    o[2] = static_cast<char>(w);
  }
  // The last quartet: `pad` trailing "=" stand for zero bits.
  std::uint32_t w = 0;
  std::uint8_t last = 0;
  for (std::size_t k = n - 4; k < n - pad; ++k) {
    last = kValues[p[k]];
    if (last == kNotInAlphabet) return std::nullopt;
    w |= std::uint32_t{last} << (6 * (n - 1 - k));
  }
  // The bits that fall past the last byte must be zero, or two texts would
  // decode to the same bytes.
  if (pad == 1 && (last & 0x03)) return std::nullopt;
  if (pad == 2 && (last & 0x0F)) return std::nullopt;
  o[0] = static_cast<char>(w >> 16);
  o[1] = static_cast<char>(w >> 8);
  o[2] = static_cast<char>(w);
  out.resize(out.size() - pad);
  return out;
}

}  // namespace olnar::base64
