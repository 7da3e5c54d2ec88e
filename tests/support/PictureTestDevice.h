/*
 * Plays the device side of picture subscriptions and captures what the client's picture callback
 * is given. Constructing SnapService installs its handlers on the simulated server; the attach
 * handler hands out a SID, which a test passes to notification() to build the push for that
 * subscription. On the application side, Recorder::callback copies each delivery into a list under
 * a mutex and signals a condition variable. A test thread therefore waits with waitFor() and then
 * reads a snapshot(), never touching the list while a callback may be appending.
 */
#ifndef LUMA_TESTS_SUPPORT_PICTURETESTDEVICE_H
#define LUMA_TESTS_SUPPORT_PICTURETESTDEVICE_H

// Shared by the picture-subscription tests: the test device's "snapManager"
// service and a recorder of the application's picture callbacks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "support/ApiFixture.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace PictureTest {

// Instance 17; every accepted attach gets a new SID from 500 on.
class SnapService
{
public:
    // The attach and detach handlers capture this, so the object must stay alive for as long as
    // the server may call them.
    explicit SnapService(DevSim::Server& sim)
    {
        sim.onMethod("snapManager.factory.instance", [](const DevSim::Request&) {
            Json::Value r;
            r["result"] = 17;
            return DevSim::Reply::of(r);
        });
        sim.onMethod("snapManager.attachFileProc", [this](const DevSim::Request&) {
            Json::Value r;
            r["result"] = attachOk.load();
            // A refused attach carries no SID and uses none up: accepted, refused, accepted gives
            // 500, then 501.
            if (attachOk)
                r["params"]["SID"] = nextSid++;
            return DevSim::Reply::of(r);
        });
        sim.onMethod("snapManager.detachFileProc", [this](const DevSim::Request&) {
            Json::Value r;
            r["result"] = detachOk.load();
            return DevSim::Reply::of(r);
        });
    }

    // A picture notification for the subscription with this SID.
    static DevSim::Reply notification(std::uint32_t sid, const std::vector<std::string>& codes,
                                      const std::string& attachment, int channel = 4)
    {
        Json::Value params;
        Json::Value& info = params["info"];
        info["Channel"] = channel;
        info["Time"] = "2021-03-04 05:06:07";
        info["PictureType"] = 2;
        // Set explicitly so that an empty codes list still sends an empty array instead of leaving
        // the member out.
        info["Events"] = Json::Value(Json::arrayValue);
        for (const std::string& code : codes) {
            Json::Value e;
            e["Code"] = code;
            e["Data"]["Name"] = code + " event";
            // Each event claims the whole attachment, so several codes in one notification share
            // the same picture bytes.
            e["Data"]["Image"]["Offset"] = 0;
            e["Data"]["Image"]["Length"] = static_cast<int>(attachment.size());
            info["Events"].append(e);
        }
        DevSim::Reply r = DevSim::Reply::of(DevSim::Server::notification("client.notifyPicture", params, 1, sid));
        r.attachment = attachment;
        return r;
    }

    std::atomic<bool> attachOk{true};
    std::atomic<bool> detachOk{true};
    std::atomic<std::uint32_t> nextSid{500};
};

// What the picture callback saw.
struct Recorder
{
    struct Call
    {
        QVIX_HANDLE handle = 0;
        std::uint32_t type = 0;
        // The address as passed, for comparison only; the content is copied to bytes during the
        // callback.
        const unsigned char* buffer = nullptr;
        std::uint32_t size = 0;
        QVIX_USER user = 0;
        // Starts at -1 so that a 0 passed by the library differs from a field that was not filled.
        int reserved1 = -1;
        int reserved2 = -1;
        std::string bytes;
        std::int32_t channel = 0;
        std::string name;
    };

    // The user value must come from user() of a Recorder that is still alive, because it is cast
    // straight back to a pointer.
    static int callback(QVIX_HANDLE handle, std::uint32_t type, void* record, const unsigned char* buffer,
                        std::uint32_t size, QVIX_USER user, int reserved1, int reserved2)
    {
        Recorder* self = reinterpret_cast<Recorder*>(user);
        Call c;
        c.handle = handle;
        c.type = type;
        c.buffer = buffer;
        c.size = size;
        c.user = user;
        c.reserved1 = reserved1;
        c.reserved2 = reserved2;
        c.bytes.assign(reinterpret_cast<const char*>(buffer), size);
        // Every record begins with the channel.
        std::memcpy(&c.channel, record, sizeof(c.channel));
        // The type decides which struct the record is, so the casts hold only under these codes;
        // other types leave name empty.
        if (type == 0x1A)
            c.name = static_cast<FaceDetectionEventInfo*>(record)->Name;
        else if (type == 0x2947)
            c.name = static_cast<NonMotorDetectEventInfo*>(record)->Name;
        // Runs before the lock and before the call is stored. The hook may thus use snapshot()
        // without deadlock, and waitFor() cannot count this call until the hook has returned.
        if (self->onCall)
            self->onCall(c);
        std::lock_guard<std::mutex> g(self->mutex);
        self->calls.push_back(c);
        self->cv.notify_all();
        return 0;
    }

    QVIX_USER user() { return reinterpret_cast<QVIX_USER>(this); }

    // Counts all calls since construction, not new ones: with two already stored, waitFor(2)
    // returns at once and the next one needs waitFor(3).
    bool waitFor(std::size_t n, int ms = 5000)
    {
        std::unique_lock<std::mutex> g(mutex);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return calls.size() >= n; });
    }

    std::vector<Call> snapshot()
    {
        std::lock_guard<std::mutex> g(mutex);
        return calls;
    }

    std::function<void(const Call&)> onCall;  // set before subscribing
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Call> calls;
};

inline QVIX_HANDLE login(DevSim::Server& sim)
{
    int error = 0;
    return ApiTest::logIn(sim.port(), 554, &error);
}

} // namespace PictureTest

#endif
