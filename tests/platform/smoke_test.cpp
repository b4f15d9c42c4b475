/*
 * Passes once the base64 header compiles and the test binary runs.
 */
#include <gtest/gtest.h>

#include "platform/base64/base64.h"

TEST(PlatformSmoke, Links) { SUCCEED(); }
