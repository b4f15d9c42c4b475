// Shared helpers of the key map tests: an independent bitwise CRC-32C, the
// footer arithmetic written out by hand, and small builders.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/keymap/fst.h"

namespace olnar::indexer::keymap_test {

// Bit by bit, straight from the polynomial: an oracle for the table code.
inline std::uint32_t bitwise_crc32c(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    c ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
  }
  return ~c;
}

inline std::string le(std::uint64_t v, unsigned n) {
  std::string out;
  for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
  return out;
}

inline std::string header() { return le(3, 8) + le(0, 8); }

// Key count, root address and the masked checksum after `body`.
inline std::string with_footer(std::string body, std::uint64_t keys, std::uint64_t root) {
  body += le(keys, 8) + le(root, 8);
  const std::uint32_t c = bitwise_crc32c(body);
  body += le(((c >> 15) | (c << 17)) + 0xA282EAD8u, 4);
  return body;
}

inline std::string bytes_of(std::initializer_list<unsigned> list) {
  std::string s;
  for (unsigned b : list) s.push_back(static_cast<char>(b));
  return s;
}

inline std::string hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::uint64_t>>;

inline std::string build(const Pairs& pairs) {
  FstBuilder b = fst_builder_new();
  for (const auto& [k, v] : pairs) {
    if (!fst_builder_insert(b, k, v)) return {};
  }
  return fst_builder_finish(std::move(b));
}

// Runs `stream` with a visitor that collects every pair.
template <typename Stream>
std::expected<Pairs, FstError> collect(Stream&& stream) {
  Pairs got;
  auto r = stream([&](std::string_view k, std::uint64_t v) {
    got.emplace_back(std::string(k), v);
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return got;
}

inline std::expected<Pairs, FstError> stream_prefix(const FstMap& map, std::string_view prefix) {
  return collect([&](const FstVisitor& v) { return fst_stream_prefix(map, prefix, v); });
}

inline std::expected<Pairs, FstError> stream_automaton(const FstMap& map,
                                                       const LevenshteinAutomaton& dfa) {
  return collect([&](const FstVisitor& v) { return fst_stream_automaton(map, dfa, v); });
}

}  // namespace olnar::indexer::keymap_test
