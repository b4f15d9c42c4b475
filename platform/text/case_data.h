// The per-code-point case data behind to_lower_full and is_uppercase:
// tables generated from the Unicode Character Database
// (scripts/gen_case_data.py), so every build gives the same answers with no
// Unicode library at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace olnar::text::case_data {

enum Flag : std::uint8_t {
  kUppercase = 1,      // the Uppercase property
  kCased = 2,          // the Cased property
  kCaseIgnorable = 4,  // the Case_Ignorable property
  kLowerSpecial = 8,   // the full lower-case mapping is a string (kSpecialLower)
};

// A class of code points: the same lower-case mapping delta and flags.
struct Class {
  std::int32_t lower_delta;  // the simple lower-case mapping minus the code point
  std::uint8_t flags;
};

struct SpecialLower {
  char32_t cp;
  const char* utf8;
};

// The Unicode version the tables come from.
extern const char kUnicodeVersion[];

inline constexpr int kBlockShift = 7;
extern const std::uint8_t kBlockOf[];  // block of each run of 2^kBlockShift code points
extern const std::uint8_t kClassOf[];  // class of each code point of each block
extern const Class kClasses[];
extern const SpecialLower kSpecialLower[];  // by code point
extern const std::size_t kSpecialLowerCount;

// REQUIRES: cp <= 0x10FFFF.
inline const Class& class_of(char32_t cp) {
  const std::size_t block = kBlockOf[cp >> kBlockShift];
  return kClasses[kClassOf[(block << kBlockShift) | (cp & ((1u << kBlockShift) - 1))]];
}

// The full lower-case mapping of a code point whose class has kLowerSpecial.
inline std::string_view special_lower(char32_t cp) {
  for (std::size_t i = 0; i < kSpecialLowerCount; ++i)
    if (kSpecialLower[i].cp == cp) return kSpecialLower[i].utf8;
  return {};
}

}  // namespace olnar::text::case_data
