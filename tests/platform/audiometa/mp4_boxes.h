// Hand-built MP4 boxes for tests: every size is worked out here, so a test
// states the exact bytes a file holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace olnar::audiometa::testing {

inline std::string u32be(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

inline std::string box(std::string_view type, std::string_view content) {
  return u32be(static_cast<std::uint32_t>(8 + content.size())) + std::string(type) +
         std::string(content);
}

// A box with a 64-bit size.
inline std::string box64(std::string_view type, std::string_view content) {
  std::string out = u32be(1) + std::string(type);
  std::uint64_t size = 16 + content.size();
  out += u32be(static_cast<std::uint32_t>(size >> 32)) + u32be(static_cast<std::uint32_t>(size));
  return out + std::string(content);
}

// A data atom: type set byte 0, the type, locale 0 unless given.
inline std::string data(std::uint32_t type, std::string_view payload, std::uint32_t locale = 0) {
  return box("data", u32be(type) + u32be(locale) + std::string(payload));
}

inline std::string text_item(std::string_view code, std::string_view text) {
  return box(code, data(1, text));
}

inline std::string freeform(std::string_view mean, std::string_view name, std::string_view text) {
  return box("----", box("mean", u32be(0) + std::string(mean)) +
                         box("name", u32be(0) + std::string(name)) + data(1, text));
}

inline std::string hdlr_mdir() {
  return box("hdlr", std::string(8, '\0') + "mdirappl" + std::string(9, '\0'));
}

inline std::string ftyp() { return box("ftyp", "M4A " + u32be(0) + "M4A mp42isom"); }

// ftyp, then moov/udta/meta(hdlr, ilst) around the given item bytes.
inline std::string file_with_items(std::string_view items, std::string_view after_ilst = "") {
  std::string meta = box("meta", u32be(0) + hdlr_mdir() + box("ilst", items) +
                                     std::string(after_ilst));
  return ftyp() + box("moov", box("udta", meta));
}

}  // namespace olnar::audiometa::testing
