#include "platform/base64/base64.h"

namespace olnar::base64 {}  // namespace olnar::base64
