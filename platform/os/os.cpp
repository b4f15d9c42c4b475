#include "platform/os/os.h"

namespace olnar::os {}  // namespace olnar::os
