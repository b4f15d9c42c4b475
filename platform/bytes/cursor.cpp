/*
 * Moves integers of two to eight bytes between numbers and byte buffers in either byte order.
 * Reads go through big_endian and little_endian, which check the remaining length, load through
 * the header's helpers and then advance, so the typed readers only narrow the result. Writes all
 * end in store_be or store_le, either straight into the caller's buffer or through a small stack
 * buffer that is appended to a string.
 */
#include "platform/bytes/cursor.h"

namespace olnar::bytes {
namespace {

// The shift falls as i rises, so the highest of the n bytes comes first: 0x123456 with n = 3 is
// stored as 12 34 56, and store_le gives 56 34 12. Bits above the n bytes are dropped.
void store_be(char* at, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    at[i] = static_cast<char>((v >> (8 * (n - 1 - i))) & 0xFFu);
  }
}

void store_le(char* at, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFFu);
}

void append_be(std::string& out, std::uint64_t v, std::size_t n) {
  // Eight bytes is the widest value, so n must not exceed 8.
  char buf[8];
  store_be(buf, v, n);
  out.append(buf, n);
}

void append_le(std::string& out, std::uint64_t v, std::size_t n) {
  char buf[8];
  store_le(buf, v, n);
  out.append(buf, n);
}

}  // namespace

std::optional<std::uint64_t> Cursor::big_endian(std::size_t n) {
  if (remaining() < n) return std::nullopt;
  const std::uint64_t v = load_be(bytes_.data() + pos_, n);
  pos_ += n;
  return v;
}

std::optional<std::uint64_t> Cursor::little_endian(std::size_t n) {
  if (remaining() < n) return std::nullopt;
  const std::uint64_t v = load_le(bytes_.data() + pos_, n);
  pos_ += n;
  return v;
}

std::optional<std::uint8_t> Cursor::u8() {
  if (remaining() < 1) return std::nullopt;
  return static_cast<std::uint8_t>(bytes_[pos_++]);
}

std::optional<std::uint16_t> Cursor::u16be() {
  const auto v = big_endian(2);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::optional<std::uint16_t> Cursor::u16le() {
  const auto v = little_endian(2);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::optional<std::uint32_t> Cursor::u24be() {
  const auto v = big_endian(3);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint32_t> Cursor::u24le() {
  const auto v = little_endian(3);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint32_t> Cursor::u32be() {
  const auto v = big_endian(4);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint32_t> Cursor::u32le() {
  const auto v = little_endian(4);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint64_t> Cursor::u64be() { return big_endian(8); }

std::optional<std::uint64_t> Cursor::u64le() { return little_endian(8); }

std::optional<std::string_view> Cursor::take(std::size_t n) {
  if (remaining() < n) return std::nullopt;
  const std::string_view out = bytes_.substr(pos_, n);
  pos_ += n;
  return out;
}

bool Cursor::skip(std::size_t n) {
  // Comparing n with what remains, rather than pos_ + n with the size, keeps a huge length read
  // from a file from wrapping around.
  if (remaining() < n) return false;
  pos_ += n;
  return true;
}

bool Cursor::seek(std::size_t pos) {
  // The end itself is a valid position with nothing remaining. Anything past it is refused because
  // remaining() subtracts pos_ from the size and would wrap to a huge count.
  if (pos > bytes_.size()) return false;
  pos_ = pos;
  return true;
}

void append_u16be(std::string& out, std::uint16_t v) { append_be(out, v, 2); }
void append_u16le(std::string& out, std::uint16_t v) { append_le(out, v, 2); }
void append_u24be(std::string& out, std::uint32_t v) { append_be(out, v, 3); }
void append_u24le(std::string& out, std::uint32_t v) { append_le(out, v, 3); }
void append_u32be(std::string& out, std::uint32_t v) { append_be(out, v, 4); }
void append_u32le(std::string& out, std::uint32_t v) { append_le(out, v, 4); }
void append_u64be(std::string& out, std::uint64_t v) { append_be(out, v, 8); }
void append_u64le(std::string& out, std::uint64_t v) { append_le(out, v, 8); }

void store_u16be(char* at, std::uint16_t v) { store_be(at, v, 2); }
void store_u16le(char* at, std::uint16_t v) { store_le(at, v, 2); }
void store_u32be(char* at, std::uint32_t v) { store_be(at, v, 4); }
void store_u32le(char* at, std::uint32_t v) { store_le(at, v, 4); }
void store_u64be(char* at, std::uint64_t v) { store_be(at, v, 8); }
void store_u64le(char* at, std::uint64_t v) { store_le(at, v, 8); }

}  // namespace olnar::bytes
