#include "platform/json/json.h"

namespace olnar::json {}  // namespace olnar::json
