// Result<T> and its failure half: the exact message the caller shows.
//
//   if (size > limit) return fail("Truncated chunk");
//   if (!ok) return fail(kFieldTooLongText);       // a std::string_view constant
//   return fail("invalid_count: " + std::string(text));
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace olnar {

// What a parser, reader or writer answers: the value, or the exact message.
template <typename T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(const char* text) {
  return std::unexpected(std::string(text));
}
inline std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}
inline std::unexpected<std::string> fail(std::string&& text) {
  return std::unexpected(std::move(text));
}

}  // namespace olnar
