// Core Audio Format files, read by the tag library's own parser.
//
//   auto model = parse_caf(stream);   // Result<CafModel>
//   if (!model) return model.error();  // structural damage: one message
//   if (model->read_only) ...          // doubt about the metadata: inspect only
//
// The parser reads the 8-byte file header, every 12-byte chunk header, the
// 32 bytes of 'desc', the first 24 bytes of 'pakt' and the whole bodies of
// 'info' chunks; audio data is never read, and nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick {

// 8-byte header, a 44-byte 'desc' chunk and a 16-byte 'data' chunk.
inline constexpr std::uint64_t MIN_CAF_FILE = 68;
inline constexpr std::uint64_t MAX_CAF_FILE = 4294967296;  // inclusive
inline constexpr std::size_t MAX_CAF_CHUNKS = 65536;
inline constexpr double MAX_CAF_SAMPLE_RATE = 768000.0;
inline constexpr std::uint32_t MAX_CAF_CHANNELS = 64;
inline constexpr std::size_t MAX_CAF_INFO_ENTRIES = 65536;
// The sum of the body sizes of every 'info' chunk of a file.
inline constexpr std::uint64_t MAX_CAF_INFO_BYTES = 16777216;
inline constexpr std::uint64_t kCafChunkHeaderBytes = 12;

inline constexpr std::string_view kCafInvalidUtf8Text = "Invalid CAF UTF-8 retained read only";

// One chunk as walked. `size` counts the body bytes after the 12-byte
// header; a 'data' chunk stored with an all-ones size gets the bytes from its
// body to the end of the stream.
struct CafChunk {
  std::uint64_t offset = 0;  // of the chunk header
  std::uint64_t size = 0;
  std::string id;            // the 4 type bytes as stored
};

// One key/value pair of an 'info' chunk, bytes as stored without their
// terminators: the key is never empty, neither holds a NUL.
struct CafInfoEntry {
  std::string key;
  std::string value;
  bool operator==(const CafInfoEntry&) const = default;
};

struct CafModel {
  // Index into `chunks` of the first 'info' chunk, whose entries are
  // modelled; none when the file has no 'info' chunk.
  std::optional<std::size_t> info_chunk;
  std::vector<CafChunk> chunks;  // file order
  std::vector<CafInfoEntry> entries;
  // The body bytes after the last entry's terminator, kept verbatim: they
  // are written back after the entries and compared on readback.
  std::string info_tail;
  std::vector<std::string> warnings;
  // Metadata this parser cannot reproduce exactly: inspect, never edit.
  bool read_only = false;
  bool has_midi = false;
};

// Walks the whole stream. Every structural fault ends the parse with one
// message; doubt about the metadata (unknown file flags, a second 'info'
// chunk, entries that are not UTF-8 or repeat a key) only sets `read_only`
// with a warning. Stream failures pass their own texts through.
Result<CafModel> parse_caf(const CallerStream& stream);

// Exactly `length` bytes at `offset` from the start of the stream.
Result<std::string> read_caf_range(const CallerStream& stream, std::uint64_t offset,
                                   std::uint64_t length);

// The NUL-terminated string at `cursor` of `body`; moves the cursor one past
// its terminator. Refuses a cursor past the end ("Truncated CAF string") and
// a string without terminator ("Missing CAF string terminator").
Result<std::string_view> read_caf_cstring(std::string_view body, std::size_t& cursor);

// The bytes as text when they are valid UTF-8, else kCafInvalidUtf8Text.
Result<std::string_view> decode_caf_utf8(std::string_view bytes);

}  // namespace olnar::brelwick
