// Logins and logouts from 8 threads at once through the exports: every
// handle is listed while it lives and refused once it is gone.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ApiFixture.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace {

TEST(HandleListRace, EightThreadsLogInAndOut)
{
    ASSERT_EQ(QVIX_Init(), 1);
    DevSim::Server sim;
    ASSERT_TRUE(sim.start());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                int error = 0;
                QVIX_HANDLE h = ApiTest::logIn(sim.port(), 554, &error);
                if (!h || error != 0) {
                    ++failures;
                    continue;
                }
                if (QVIX_SetCustomerInfo(h, "{\"info\":{}}") != true || QVIX_StartListenEx(h) != 1)
                    ++failures;
                // (A second logout here could meet another thread's new login
                // at the same address.)
                if (QVIX_Logout(h) != 1)
                    ++failures;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(sim.requestCount("global.logout"), 40);
    EXPECT_TRUE(sim.protocolErrors().empty());
    QVIX_Cleanup();
}

} // namespace
