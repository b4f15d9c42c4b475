#include "platform/base64/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace olnar::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

TEST(Base64, KnownAnswers) {
  // The test vectors of RFC 4648, section 10, plus every byte value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0", 1), "AA=="},
      {"\xFB\xFF\xBF", "+/+/"},
      {"\xFF\xFF\xFF\xFF", "/////w=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encode(bytes), text);
    EXPECT_EQ(decode(text), bytes) << text;
  }
}

TEST(Base64, RejectsAllButCanonicalText) {
  const std::vector<std::string> rejected = {
      "Zg",          // no padding
      "Zg=",         // short padding
      "Zg===",       // length not a multiple of four
      "Zh==",        // trailing bits not zero (h = 33 = 100001)
      "Zm9=",        // likewise, one byte of padding (9 = 61 = 111101)
      "Zm8=Zm8=",    // padding before the end
      "Z===",        // three padding bytes
      "====",
      "=Zm8",
      "Zm 9v",       // blank
      "Zm9v\n",      // line break
      "Zm9v\r\nZm9v",
      "Zm9v YmFy",
      "Zm-_",        // URL-safe alphabet
      "Zm9\x80",
      std::string("Zm9\0", 4),
  };
  for (const auto& t : rejected) EXPECT_EQ(decode(t), std::nullopt) << testing::PrintToString(t);
}

// Every byte string round-trips, and every text that decodes re-encodes to
// itself, which is what "canonical only" means.
TEST(Base64, RoundTripProperty) {
  std::mt19937 rng(1);
  for (int n = 0; n < 3000; ++n) {
    std::string bytes(rng() % 40, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    const std::string text = encode(bytes);
    ASSERT_EQ(text.size() % 4, 0u);
    ASSERT_EQ(decode(text), bytes);
  }
  std::string alphabet(kAlphabet);
  alphabet += '=';
  for (int n = 0; n < 200000; ++n) {
    std::string text(4 * (1 + rng() % 2), '\0');
    for (auto& c : text) c = alphabet[rng() % alphabet.size()];
    if (rng() % 2) text.back() = '=';
    if (rng() % 4 == 0) text[text.size() - 2] = '=';
    if (const auto bytes = decode(text)) {
      ASSERT_EQ(encode(*bytes), text);
    }
  }
  // All two-character tails with "==": exactly those with zero low bits pass.
  int accepted = 0;
  for (char a : alphabet.substr(0, 64)) {
    for (char b : alphabet.substr(0, 64)) {
      accepted += decode(std::string{a, b, '=', '='}).has_value();
    }
  }
  EXPECT_EQ(accepted, 64 * 4);
}

// The wide path and the byte-at-a-time path must agree at every length and
// every offset where the wide rounds end: compare with a naive encoder.
TEST(Base64, EncodeMatchesANaiveEncoderAtEveryLength) {
  auto naive = [](std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      std::uint32_t w = 0;
      const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
      for (std::size_t k = 0; k < 3; ++k)
        w = w << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
      for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(w >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
  };
  std::mt19937 rng(5);
  for (std::size_t n = 0; n <= 400; ++n) {
    for (int round = 0; round < 3; ++round) {
      std::string bytes(n, '\0');
      for (auto& c : bytes) c = static_cast<char>(rng());
      ASSERT_EQ(encode(bytes), naive(bytes)) << n;
    }
  }
  std::string big(1 << 20, '\0');
  for (auto& c : big) c = static_cast<char>(rng());
  const std::string text = encode(big);
  EXPECT_EQ(text, naive(big));
  EXPECT_EQ(decode(text), big);
}

// The wide decoder checks 32 characters at once: a single character outside
// the alphabet anywhere in a long text, in any block and at any position in
// it, must still be refused, and a text of alphabet characters must decode as
// a naive decoder does.
TEST(Base64, DecodeRefusesAnyForeignByteAtAnyPosition) {
  auto naive = [](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
      std::uint32_t w = 0;
      for (std::size_t k = 0; k < 4; ++k)
        w = w << 6 | static_cast<std::uint32_t>(kAlphabet.find(text[i + k]));
      out += static_cast<char>(w >> 16);
      out += static_cast<char>(w >> 8);
      out += static_cast<char>(w);
    }
    return out;
  };
  std::mt19937 rng(9);
  for (std::size_t quartets : {9u, 10u, 17u, 33u}) {
    std::string text(quartets * 4, 'A');
    for (auto& c : text) c = kAlphabet[rng() % 64];
    ASSERT_EQ(decode(text), naive(text)) << quartets;
    for (std::size_t at = 0; at < text.size(); ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string bad = text;
        bad[at] = static_cast<char>(byte);
        const bool in_alphabet = kAlphabet.find(static_cast<char>(byte)) != std::string_view::npos;
        // "=" is only padding at the very end, which the naive form lacks.
        const bool padding_tail = byte == '=' && at + 2 >= bad.size();
        if (in_alphabet) {
          ASSERT_EQ(decode(bad), naive(bad)) << at << ' ' << byte;
        } else if (!padding_tail) {
          ASSERT_EQ(decode(bad), std::nullopt) << at << ' ' << byte;
        }
      }
    }
  }
}

}  // namespace
}  // namespace olnar::base64
