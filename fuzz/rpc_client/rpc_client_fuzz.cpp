// What happens to a device's messages once they are framed: the RPC
// client's routing of replies and notifications (by "id", "callback" and
// "params"."SID") to the login's event handler, and the component client
// core's login and time replies. A test device on loopback sends the
// input's messages as text frames on a live login; the uniform stream
// parses them from those bytes.
//
// Input: byte 0 picks the part; the rest is cut at "\n--next--\n".
//   0, 1  every part but the last is pushed as a message (1: in packets of
//         at most 16 bytes); the last answers a call made behind them, which
//         also tells when the pushed ones were read.
//   2     replies to a core's time query and time setting.
//   3     the two login replies of a new core's two-step login.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FuzzDevice.h"
#include "component/ServerInfo.h"
#include "infra/Time.h"
#include "rpcframework/client/RPCClient.h"

using Orvane::RPCFramework::CRPCClient;

namespace {

volatile unsigned g_sum;

int onMessage(int, QVIX_HANDLE, char* buffer, std::uint32_t size, const char* address, int, QVIX_USER)
{
    for (std::uint32_t i = 0; buffer && i < size; ++i)
        g_sum += static_cast<unsigned char>(buffer[i]);
    if (address)
        g_sum += static_cast<unsigned>(std::strlen(address));
    return 0;
}

Json::Value fixedReply(const char* text)
{
    return FuzzDevice::replyOf(text);
}

// The shared login with its message callback and event subscription.
QVIX_HANDLE listeningLogin(FuzzDevice::Device& device)
{
    static QVIX_HANDLE listening = 0;
    static const bool answered = [&device] {
        Json::Value instance = fixedReply("{\"result\":11}");
        Json::Value attach = fixedReply("{\"result\":true,\"params\":{\"SID\":77}}");
        device.sim().onMethod("eventManager.factory.instance",
                              [instance](const DevSim::Request&) { return DevSim::Reply::of(instance); });
        device.sim().onMethod("eventManager.attach",
                              [attach](const DevSim::Request&) { return DevSim::Reply::of(attach); });
        return true;
    }();
    (void)answered;
    QVIX_HANDLE login = device.login();
    if (login != 0 && login != listening) {
        QVIX_SetDVRMessCallBack(login, &onMessage, 0);
        QVIX_StartListenEx(login);
        listening = login;
    }
    return login;
}

struct Description
{
    std::string user;
    Orvane::Component::ServerInfo info;
    Description(const char* name, unsigned port) : user(name)
    {
        info.address = "127.0.0.1";
        info.port = port;
        info.userName = user.c_str();
        info.password = "admin123";
        info.timeout = 3000;
    }
};

void pushAndCall(FuzzDevice::Device& device, const std::vector<std::string>& parts, bool smallPackets)
{
    QVIX_HANDLE login = listeningLogin(device);
    if (login == 0)
        return;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        DevSim::Reply r;
        r.rawText = parts[i];
        if (smallPackets)
            r.maxPayload = 16;
        if (r.rawText.empty())
            continue;  // an empty text is no message
        device.sim().send(r);
    }
    device.script({{FuzzDevice::replyOf(parts.back()), std::string()}});
    std::vector<char> reply(512);
    QVIX_SyncRequest(login, "{\"method\":\"fuzz.call\",\"params\":null}", reply.data(),
                     static_cast<std::uint32_t>(reply.size()));
}

void timeCalls(FuzzDevice::Device& device, const std::vector<std::string>& parts)
{
    static Description desc("admin", device.sim().port());
    static CRPCClient* client = nullptr;
    if (client && client->isBroken()) {
        client->destroy();
        client = nullptr;
    }
    if (!client) {
        client = new CRPCClient(desc.info);
        // The login runs on the network threads; login() reports it once done.
        bool in = false;
        for (int i = 0; i < 200 && !(in = client->login()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!in) {
            client->destroy();
            client = nullptr;
            return;
        }
        static const bool released = (device.atShutdown([] {
                                          if (client)
                                              client->destroy();
                                          client = nullptr;
                                      }),
                                      true);
        (void)released;
    }
    std::vector<std::pair<Json::Value, std::string>> replies;
    for (const std::string& p : parts)
        replies.emplace_back(FuzzDevice::replyOf(p), std::string());
    device.script(replies);
    Orvane::Infra::CTime now;
    client->getCurrentTime(now);
    client->setCurrentTime(now, 5);
}

void twoStepLogin(FuzzDevice::Device& device, const std::vector<std::string>& parts)
{
    // A user name of its own, so it shares no connection (not even one of an
    // earlier input still closing) and its login goes out.
    static unsigned n = 0;
    Description desc(("fuzzer" + std::to_string(++n)).c_str(), device.sim().port());
    // During a login every message is its reply; one that also has a
    // "method" reaches the module as a notification, and the login then ends
    // only by its time-out (4 s): not worth the fuzzer's time.
    std::vector<std::pair<Json::Value, std::string>> replies;
    for (const std::string& p : parts) {
        replies.emplace_back(FuzzDevice::replyOf(p), std::string());
        replies.back().first.removeMember("method");
    }
    device.script(replies);
    device.sim().onMethod("global.login", [&device](const DevSim::Request& r) { return device.answer(r); });
    CRPCClient* client = new CRPCClient(desc.info);
    if (!client->loginFirst()) {
        Orvane::Component::IClient::Challenge challenge;
        if (client->getChallenge(&challenge)) {
            Orvane::Component::ServerInfo answer = desc.info;
            answer.password = "0123456789ABCDEF0123456789ABCDEF";
            client->loginAgain(answer);
        }
    }
    client->logout();
    client->destroy();
    device.sim().removeMethod("global.login");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    FuzzDevice::Device& device = FuzzDevice::Device::instance();
    std::vector<std::string> parts = FuzzDevice::sections(data, size, 1);
    switch (data[0] % 4) {
    case 0:
    case 1:
        pushAndCall(device, parts, data[0] % 4 == 1);
        break;
    case 2:
        timeCalls(device, parts);
        break;
    default:
        twoStepLogin(device, parts);
        break;
    }
    device.done();
    return 0;
}
