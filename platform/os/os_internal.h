// What each system's source of the OS layer gives the part they share
// (os_common.cpp).
#pragma once

#include <string_view>

#include "platform/os/os.h"

namespace olnar::os {

// Writes the bytes to standard output now, unbuffered, by the system's
// console rule.
Status write_stdout_now(std::string_view bytes);

}  // namespace olnar::os
