// Unicode character properties that the UTF-8 layer in text.h does not
// carry itself.
#pragma once

namespace olnar::text {

// The Unicode Uppercase property (Lu plus Other_Uppercase), not the C
// library's isupper: CIRCLED LATIN CAPITAL LETTER A and ROMAN NUMERAL ONE
// count, titlecase letters such as U+01C5 do not. False for values that
// are not code points.
bool is_uppercase(char32_t cp);

}  // namespace olnar::text
