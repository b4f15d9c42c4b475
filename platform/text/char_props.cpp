/*
 * Tests the uppercase flag in the generated case tables.
 */
#include "platform/text/char_props.h"

#include "platform/text/case_data.h"

namespace olnar::text {

bool is_uppercase(char32_t cp) {
  // class_of indexes its tables without a bounds check.
  if (cp > 0x10FFFF) return false;
  return (case_data::class_of(cp).flags & case_data::kUppercase) != 0;
}

}  // namespace olnar::text
