// Bounded reading and writing of fixed-width integers in byte buffers.
//
//   olnar::bytes::Cursor c(file_bytes);
//   auto id = c.fourcc();              // nothing when fewer than 4 bytes remain
//   auto size = c.u32be();
//   if (!id || !size || !c.skip(*size)) return error("truncated chunk");
//
// Every read checks the remaining length first; a read that would pass the
// end fails and leaves the position where it was, so a caller can try
// another layout or report the offset of the short field. Views returned by
// fourcc(), guid() and take() point into the cursor's buffer and live as
// long as it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace olnar::bytes {

class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  std::size_t pos() const { return pos_; }
  std::size_t size() const { return bytes_.size(); }
  std::size_t remaining() const { return bytes_.size() - pos_; }

  std::optional<std::uint8_t> u8();
  std::optional<std::uint16_t> u16be();
  std::optional<std::uint16_t> u16le();
  std::optional<std::uint32_t> u24be();
  std::optional<std::uint32_t> u24le();
  std::optional<std::uint32_t> u32be();
  std::optional<std::uint32_t> u32le();
  std::optional<std::uint64_t> u64be();
  std::optional<std::uint64_t> u64le();

  // Four bytes, as stored (a chunk or box identifier).
  std::optional<std::string_view> fourcc() { return take(4); }
  // Sixteen bytes, as stored: GUIDs keep their mixed-endian file layout.
  std::optional<std::string_view> guid() { return take(16); }
  // The next n bytes.
  std::optional<std::string_view> take(std::size_t n);

  // Moves forward n bytes; false (and no move) when fewer remain.
  bool skip(std::size_t n);
  // Moves to an absolute position; false (and no move) past size().
  bool seek(std::size_t pos);

 private:
  // The n (at most 8) bytes at the position as one number, or nothing.
  std::optional<std::uint64_t> big_endian(std::size_t n);
  std::optional<std::uint64_t> little_endian(std::size_t n);

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// The value stored at `at`, for a field inside a structure whose length was
// checked as a whole (a header read in one piece). REQUIRES: the bytes are
// there; a field of unchecked room is read through a Cursor.
inline std::uint64_t load_be(const char* at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(at[i]);
  return v;
}
inline std::uint64_t load_le(const char* at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = n; i > 0; --i) v = (v << 8) | static_cast<unsigned char>(at[i - 1]);
  return v;
}
inline std::uint16_t load_u16be(const char* at) { return static_cast<std::uint16_t>(load_be(at, 2)); }
inline std::uint16_t load_u16le(const char* at) { return static_cast<std::uint16_t>(load_le(at, 2)); }
inline std::uint32_t load_u24be(const char* at) { return static_cast<std::uint32_t>(load_be(at, 3)); }
inline std::uint32_t load_u32be(const char* at) { return static_cast<std::uint32_t>(load_be(at, 4)); }
inline std::uint32_t load_u32le(const char* at) { return static_cast<std::uint32_t>(load_le(at, 4)); }
inline std::uint64_t load_u64be(const char* at) { return load_be(at, 8); }
inline std::uint64_t load_u64le(const char* at) { return load_le(at, 8); }

// Appends the value's bytes to `out`.
void append_u16be(std::string& out, std::uint16_t v);
void append_u16le(std::string& out, std::uint16_t v);
// REQUIRES: v < 2^24 (higher bits are dropped).
void append_u24be(std::string& out, std::uint32_t v);
void append_u24le(std::string& out, std::uint32_t v);
void append_u32be(std::string& out, std::uint32_t v);
void append_u32le(std::string& out, std::uint32_t v);
void append_u64be(std::string& out, std::uint64_t v);
void append_u64le(std::string& out, std::uint64_t v);

// Overwrites the bytes at `at` with the value, for patching a size field
// once the length it counts is known. REQUIRES: room for the value at `at`.
void store_u16be(char* at, std::uint16_t v);
void store_u16le(char* at, std::uint16_t v);
void store_u32be(char* at, std::uint32_t v);
void store_u32le(char* at, std::uint32_t v);
void store_u64be(char* at, std::uint64_t v);
void store_u64le(char* at, std::uint64_t v);

}  // namespace olnar::bytes
