// CAF files assembled byte by byte for tests, and helpers that run the
// handler over an in-memory stream.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace olnar::brelwick::testing {

// Takes the low bytes of v, most significant first: be(0x0102, 4) gives 00 00 01 02. Higher bits
// are dropped without notice, and bytes must not exceed 8, since a 64-bit shift is undefined.
inline std::string be(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// Eight bytes with the version before the flags, so a test can swap headers by cutting the first
// eight bytes off a file.
inline std::string caf_header(std::uint16_t flags = 0, std::uint16_t version = 1) {
  return "caff" + be(version, 2) + be(flags, 2);
}

// The stored size counts the body alone, not the 12 bytes of id and size in front of it.
inline std::string caf_chunk(const std::string& id, const std::string& body) {
  return id + be(body.size(), 8) + body;
}

// Stores a size that need not match the body, for files whose chunk sizes lie.
inline std::string caf_chunk_sized(const std::string& id, std::uint64_t stored,
                                   const std::string& body) {
  return id + be(stored, 8) + body;
}

struct Desc {
  double rate = 44100.0;
  std::uint32_t bytes_per_packet = 2;
  std::uint32_t frames_per_packet = 1;
  std::uint32_t channels = 1;
};

inline std::string desc_body(const Desc& d = {}) {
  // The rate is stored as the raw bits of its double, hence bit_cast and not a numeric conversion.
  // Bits per channel stay at 16 whatever d says; the body is 32 bytes.
  return be(std::bit_cast<std::uint64_t>(d.rate), 8) + "lpcm" + be(0, 4) +
         be(d.bytes_per_packet, 4) + be(d.frames_per_packet, 4) + be(d.channels, 4) + be(16, 4);
}

inline std::string desc_chunk(const Desc& d = {}) { return caf_chunk("desc", desc_body(d)); }

// A 'data' body: the edit count and `audio` bytes.
inline std::string data_chunk(const std::string& audio = "") {
  return caf_chunk("data", be(0, 4) + audio);
}

// Casting to the unsigned type of the same width keeps a negative value's two's complement bytes:
// a priming of -1 is stored as FF FF FF FF.
inline std::string pakt_chunk(std::int64_t packets = 1, std::int64_t frames = 1,
                              std::int32_t priming = 0, std::int32_t remainder = 0) {
  return caf_chunk("pakt", be(static_cast<std::uint64_t>(packets), 8) +
                               be(static_cast<std::uint64_t>(frames), 8) +
                               be(static_cast<std::uint32_t>(priming), 4) +
                               be(static_cast<std::uint32_t>(remainder), 4));
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// The count covers the entries but not the tail, which stands for extra bytes after the last
// value. One entry title=New gives 4 + 6 + 4 = 14 bytes, as each key and value ends in a NUL.
inline std::string info_body(const Entries& entries, const std::string& tail = "") {
  std::string body = be(entries.size(), 4);
  for (const auto& [k, v] : entries) body += k + '\0' + v + '\0';
  return body + tail;
}

inline std::string info_chunk(const Entries& entries, const std::string& tail = "") {
  return caf_chunk("info", info_body(entries, tail));
}

// header, desc, [info], data with a few audio bytes.
inline std::string caf_file(const Entries& entries, const std::string& tail = "") {
  return caf_header() + desc_chunk() + info_chunk(entries, tail) + data_chunk("\x01\x02\x03\x04");
}

}  // namespace olnar::brelwick::testing
