// Fuzz target for gcf_decode: any bytes must give a value or an error, never
// a crash, a hang or unbounded memory.
//
// The first byte picks how the rest is read, so that random inputs reach the
// deep readers and not only the header check:
//   0..63    the bytes as they are;
//   64..127  the bytes after a generic-profile header;
//   128..255 each byte picks a fragment of the notation (section headers,
//            cells, markers, indentation, ...) after a generic header, or
//            a graph header when the first byte is odd.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gcf/src/decode.h"
#include "platform/json/json.h"

namespace {

constexpr std::string_view kFragments[] = {
    "\n",     "\n",      "  ",      "  ",     "## ",    "[",       "]",       "{",
    "}",      "|",       "^",       "~",      "-",      "@0 ",     "@1 ",     ".",
    "=",      ":",       ": ",      ",",      "\"",     "\\",      "?",       "1",
    "0",      "-1",      "1.5",     "1e999",  "a",      "b",       "k",       "a>b",
    "\"a>b\"", "a b",    "{}",      "^{x,y}", " [",     "[2]",     "[?]",     "[1:]",
    "{a,b}",  "{a,b=1}", "{@k,g}",  " group=g", "g=1 [1]", "##! counts=", "# ",  "x",
    "\t",     "\r",      "=x",      ".a ",    ".b {}",  "[0]",     "true",    "\xC2\xA0",
    "@7<@3 ", "## edges", "## targets\n", "@1 fn a 1 p\n", "budget=", "distance_", "delta=true ", "\xE2\x80\xA8",
};

// Keeps single inputs cheap; the limit is part of what is being tested.
constexpr std::uint64_t kByteLimit = 1 << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    (void)olnar::gcf::gcf_decode("", kByteLimit);
    return 0;
  }
  const std::uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text;
  if (mode < 64) {
    text.assign(rest);
  } else if (mode < 128) {
    text = "GCF profile=generic\n";
    text.append(rest);
  } else {
    text = (mode & 1) ? "GCF profile=graph " : "GCF profile=generic\n";
    constexpr std::size_t kCount = sizeof kFragments / sizeof kFragments[0];
    for (unsigned char c : rest) text.append(kFragments[c % kCount]);
  }
  auto v = olnar::gcf::gcf_decode(text, kByteLimit);
  if (v) {
    // The value must serialise; its size is not bounded by the limit (the
    // count is a lower bound) but stays within a small factor of it.
    const std::string json = olnar::json::serialize(*v);
    if (json.size() > 64 * kByteLimit) __builtin_trap();
  }
  return 0;
}
