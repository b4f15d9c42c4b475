#include "platform/text/text.h"

namespace olnar::text {}  // namespace olnar::text
