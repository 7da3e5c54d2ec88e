/*
 * Defines the one shared time counter, starting at zero.
 */
#include "support/ComponentFakes.h"

std::atomic<std::uint64_t> LumaTest::FakeClock::now{0};
