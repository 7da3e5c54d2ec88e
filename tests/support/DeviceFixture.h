#ifndef LUMA_TESTS_SUPPORT_DEVICEFIXTURE_H
#define LUMA_TESTS_SUPPORT_DEVICEFIXTURE_H

// A login on a fresh test device, for the device-service tests.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/ApiFixture.h"
#include "devsim/DevSim.h"

// The shared login fixture without the RTSP server, and with the device
// under the name these tests know it by.
class DeviceServiceTest : public ApiTest::LoggedInTest
{
protected:
    DeviceServiceTest() { m_withRtsp = false; }

    void SetUp() override
    {
        ApiTest::LoggedInTest::SetUp();
        sim.clearRequests();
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

    DevSim::Server& sim = dev;
};

#endif
