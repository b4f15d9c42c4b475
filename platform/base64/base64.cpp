#include "platform/base64/base64.h"

#include <array>
#include <cstdint>

#include "platform/bytes/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

namespace {

// Encodes whole 3-byte groups and the padded tail; `o` has room for
// (n + 2) / 3 * 4 characters.
void encode_scalar(const unsigned char* p, std::size_t n, char* o) {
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
}

#if defined(__x86_64__) && defined(__GNUC__)
#define OLNAR_BASE64_AVX2 1

// 24 input bytes become 32 characters per round: each 128-bit lane takes 12
// bytes, spreads every 3-byte group over a 32-bit word, pulls the four
// 6-bit indices apart with two multiplies, and maps them to the alphabet
// with one table shuffle. Answers how many input bytes it consumed (a
// multiple of 3); the caller encodes the rest.
__attribute__((target("avx2"))) std::size_t encode_avx2(const unsigned char* p, std::size_t n,
                                                          char* o) {
  const __m256i spread = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,
                                         10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m256i high_mask = _mm256_set1_epi32(0x0fc0fc00);
  const __m256i high_shift = _mm256_set1_epi32(0x04000040);
  const __m256i low_mask = _mm256_set1_epi32(0x003f03f0);
  const __m256i low_shift = _mm256_set1_epi32(0x01000010);
  // Offsets from an index to its character, chosen by the index's range:
  // 0-25 'A', 26-51 'a' - 26, 52-61 '0' - 52, 62 '+' - 62, 63 '/' - 63.
  const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19,
                                           -16, 0, 0, 65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4,
                                           -4, -19, -16, 0, 0);
  std::size_t i = 0;
  // Each lane loads 16 bytes and uses 12: stay 4 bytes inside the input.
  for (; i + 28 <= n; i += 24, o += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 12));
    const __m256i in = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
    const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(in, high_mask), high_shift);
    const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(in, low_mask), low_shift);
    const __m256i indices = _mm256_or_si256(high, low);
    __m256i range = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
    range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(indices, _mm256_set1_epi8(25)));
    const __m256i chars = _mm256_add_epi8(indices, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), chars);
  }
  return i;
}

// 32 characters become 24 bytes per round. Each character's high nibble
// picks its class (digits, upper case, lower case, '+' and '/'), whose bits
// the low nibble's entry must miss for the character to be in the alphabet;
// the class then gives the offset from character to 6-bit value. Two
// multiply-adds pack four values into three bytes per 32-bit word. Answers
// how many characters it consumed (a multiple of 32), stopping before the
// first block that holds a character outside the alphabet; the caller
// decodes the rest, and rejects that character.
__attribute__((target("avx2"))) std::size_t decode_avx2(const unsigned char* p, std::size_t n,
                                                          char* o) {
  const __m256i lut_lo = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B,
      0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B,
      0x1B, 0x1A);
  const __m256i lut_hi = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10);
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0,
                                            0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i pack_pairs = _mm256_set1_epi32(0x01400140);
  const __m256i pack_words = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32, o += 24) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i lo_nibbles = _mm256_and_si256(in, nibble);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i is_slash = _mm256_cmpeq_epi8(in, slash);
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(is_slash, hi_nibbles));
    const __m256i values = _mm256_add_epi8(in, roll);
    const __m256i pairs = _mm256_maddubs_epi16(values, pack_pairs);
    const __m256i words = _mm256_madd_epi16(pairs, pack_words);
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, order), lanes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(packed, 1));
  }
  return i;
}

#endif

}  // namespace

void encode_to(std::string_view bytes, char* o) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t done = 0;
#ifdef OLNAR_BASE64_AVX2
  if (n >= 28 && bytes::cpu_has_avx2()) done = encode_avx2(p, n, o);
#endif
  encode_scalar(p + done, n - done, o + done / 3 * 4);
}

std::string encode(std::string_view bytes) {
  std::string out;
  // Pictures run to megabytes: write the characters straight into the
  // string, without filling it first.
  const std::size_t length = encoded_size(bytes.size());
  out.resize_and_overwrite(length, [&](char* o, std::size_t) {
    encode_to(bytes, o);
    return length;
  });
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  const std::size_t n = text.size();
  if (n % 4 != 0) return std::nullopt;
  if (n == 0) return std::string();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t pad = p[n - 1] != '=' ? 0 : p[n - 2] != '=' ? 1 : 2;
  std::string out;
  bool valid = true;
  // Pictures run to megabytes: decode straight into the string.
  const std::size_t length = n / 4 * 3;
  // The size handed to the lambda can exceed the one asked for (the
  // library may pass the capacity it allocated): answer from `length`.
  out.resize_and_overwrite(length, [&](char* o, std::size_t) -> std::size_t {
    std::size_t i = 0;
#ifdef OLNAR_BASE64_AVX2
    // Every quartet but the last has four alphabet characters.
    if (n > 36 && bytes::cpu_has_avx2()) {
      i = decode_avx2(p, n - 4, o);
      o += i / 4 * 3;
    }
#endif
    for (; i + 4 < n; i += 4, o += 3) {
      const std::uint8_t a = kValues[p[i]], b = kValues[p[i + 1]], c = kValues[p[i + 2]],
                         d = kValues[p[i + 3]];
      if ((a | b | c | d) & 0xC0) {  // only kNotInAlphabet has these bits
        valid = false;
        return 0;
      }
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
      if (last == kNotInAlphabet) {
        valid = false;
        return 0;
      }
      w |= std::uint32_t{last} << (6 * (n - 1 - k));
    }
    // The bits that fall past the last byte must be zero, or two texts would
    // decode to the same bytes.
    if ((pad == 1 && (last & 0x03)) || (pad == 2 && (last & 0x0F))) {
      valid = false;
      return 0;
    }
    o[0] = static_cast<char>(w >> 16);
    o[1] = static_cast<char>(w >> 8);
    o[2] = static_cast<char>(w);
    return length - pad;
  });
  if (!valid) return std::nullopt;
  return out;
}

}  // namespace olnar::base64
