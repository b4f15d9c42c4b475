// The path rules of each system the program runs on, as pure functions of
// the text, so the Windows rules are tested on any build machine.
//
// Windows paths cross the OS layer as WTF-8: UTF-8, except that a UTF-16
// code unit that is an unpaired surrogate is kept as its own three-byte
// sequence, so every name the system lists converts back to the same name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace olnar::os {

enum class PathStyle { Posix, Windows };

#if defined(_WIN32)
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// '/' on POSIX; '\' on Windows, where '/' is accepted on input too.
constexpr char path_separator(PathStyle style) {
  return style == PathStyle::Windows ? '\\' : '/';
}
constexpr bool is_path_separator(PathStyle style, char c) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

// `dir`, the separator and `name`; on Windows each '/' of `name` becomes
// '\'. No separator is added when `dir` is empty (the result is `name`) or
// already ends with one (a drive root "C:\" gets no second one).
std::string join_path_in(PathStyle style, std::string_view dir, std::string_view name);
// The last component: what follows the last separator.
std::string_view file_name_in(PathStyle style, std::string_view path);

// Windows: the length of the part of an absolute path that names its
// volume, separator included when there is one: "C:\" (3), "C:" (2),
// "\\server\share\" and the extended forms "\\?\C:\" and
// "\\?\UNC\server\share\"; a path with a leading separator only ("\x")
// gives 1; a relative path gives 0. POSIX: 1 for a leading '/', else 0.
std::size_t path_root_length(PathStyle style, std::string_view path);

// The components of a path for comparing two spellings of one path: the
// root (as written) is the first component when there is one; empty and
// "." components are dropped. On Windows '/' and '\' separate alike.
std::vector<std::string_view> path_components_in(PathStyle style, std::string_view path);

// A full Windows path in the extended-length form: "C:\x" gives "\\?\C:\x",
// "\\server\share\x" gives "\\?\UNC\server\share\x"; a path already in that
// form is returned as it is.
std::string extended_length_path(std::string_view full_path);

// WTF-8 to UTF-16 and back (see the top of this file): lossless both ways
// for every sequence of code units. Bytes that are not WTF-8 become U+FFFD.
std::u16string wtf8_to_utf16(std::string_view wtf8);
std::string utf16_to_wtf8(std::u16string_view utf16);
// A WTF-8 path as UTF-8 text: each unpaired surrogate, and each byte that
// is not part of a valid sequence, becomes U+FFFD.
std::string wtf8_to_text_lossy(std::string_view wtf8);
// A path of this system as UTF-8 text, invalid sequences (on Windows:
// unpaired surrogates) shown as U+FFFD: the form reports and index files
// carry.
std::string path_to_text(std::string_view path);

}  // namespace olnar::os
