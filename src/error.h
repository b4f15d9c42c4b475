// The one error a failed indexer command yields.
//
// Every error has a plain text form (used by the sweep messages) and a
// diagnostic form (used by the "Error: " line). A message error's diagnostic
// form is its text quoted by debug_quote; the others name their kind.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>

#include "platform/os/os.h"
#include "src/keymap/fst.h"

namespace olnar::indexer {

struct CommandError {
  enum class Kind { Message, Os, NumberFormat, Clock, KeyMap, TooManyStates };
  Kind kind = Kind::Message;
  std::string plain;
  std::string diagnostic;

  static CommandError message(std::string text);
  static CommandError os(const os::OsError& e);
  static CommandError key_map(const FstError& e);
  // A number text that did not parse; `text` says which and where.
  static CommandError number_format(std::string text);
  // A clock reading that cannot be used.
  static CommandError clock(std::string text);
};

// What a command or a sweep fails with when an exception ends it, caught
// where the command or the sweep ends instead of aborting the program:
// OUT_OF_MEMORY_TEXT for std::bad_alloc, the exception's own text for any
// other (a thread that cannot start for want of memory).
inline constexpr std::string_view OUT_OF_MEMORY_TEXT = "out of memory";
CommandError exception_error(const std::exception& e);

template <typename T>
using CommandResult = std::expected<T, CommandError>;
using CommandStatus = std::expected<void, CommandError>;

// The text in double quotes with '\\' and '"' escaped, TAB, CR, LF and NUL as
// \t \r \n \0, and control and other non-printable characters (combining
// marks included) as \u{hex} in lower case without leading zeros.
std::string debug_quote(std::string_view text);

}  // namespace olnar::indexer
