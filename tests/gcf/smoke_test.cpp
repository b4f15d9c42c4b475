/*
 * Passes once the test program links with GoogleTest and starts.
 */
#include <gtest/gtest.h>

TEST(Smoke, Links) { SUCCEED(); }
