#ifndef LUMA_TESTS_SUPPORT_DEVICEFIXTURE_H
#define LUMA_TESTS_SUPPORT_DEVICEFIXTURE_H

// A logged-in login on a fresh test device, for the device-service tests.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

class DeviceServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QVIX_Init(), 1);
        ASSERT_TRUE(sim.start());
        int error = 0;
        login = QVIX_LoginEx("127.0.0.1", sim.port(), "admin", "admin123", 0, 0, 0, 554, &error);
        ASSERT_NE(login, 0) << "login error " << error;
        sim.clearRequests();
    }

    void TearDown() override
    {
        if (login) {
            EXPECT_EQ(QVIX_Logout(login), 1);
        }
        QVIX_Cleanup();
    }

    // Every request of the method that reached the device, in order.
    std::vector<DevSim::Request> requestsOf(const std::string& method) const
    {
        std::vector<DevSim::Request> out;
        for (const DevSim::Request& r : sim.requests())
            if (r.method == method)
                out.push_back(r);
        return out;
    }

    // Answers the method with this reply (and attachment) every time.
    void answer(const std::string& method, const Json::Value& json,
                const std::string& attachment = std::string())
    {
        sim.onMethod(method, [json, attachment](const DevSim::Request&) {
            DevSim::Reply r = DevSim::Reply::of(json);
            r.attachment = attachment;
            return r;
        });
    }

    DevSim::Server sim;
    QVIX_HANDLE login = 0;
};

#endif
