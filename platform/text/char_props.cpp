#include "platform/text/char_props.h"

#include <unicode/uchar.h>

namespace olnar::text {

bool is_uppercase(char32_t cp) {
  if (cp > 0x10FFFF) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE) != 0;
}

}  // namespace olnar::text
