/*
 * Checks only that the fixture's ordinary SDK start returns 0.
 */
#include "fakes/sdk_fixture.h"
TEST(Smoke, InitWorks) { EXPECT_EQ(fake::initSdk(), 0); }
