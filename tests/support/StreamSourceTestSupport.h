#ifndef LUMA_TESTS_SUPPORT_STREAMSOURCETESTSUPPORT_H
#define LUMA_TESTS_SUPPORT_STREAMSOURCETESTSUPPORT_H

// Helpers of the stream-source tests: a device description, opening sources
// through the component framework as the API layer does, and a player that
// counts what its frame procedure receives.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <vector>

#include "support/RtmpTestUtil.h"
#include "component/ComponentHelper.h"
#include "streamapp/StreamSource.h"

namespace SourceTest {

// In RtmpTestUtil.h, so that tests linked against the shared library use them too.
using StreamAppTest::ownFrameSdp;
using StreamAppTest::ownFrames;

// The description a login fills, with its own text buffers.
struct Device
{
    std::string address = "127.0.0.1";
    std::string user = "admin";
    std::string password = "admin";
    std::uint32_t port = 37777;  // the RPC port: never the URL's
    std::uint32_t mediaPort = 554;

    Orvane::Component::ServerInfo info() const
    {
        Orvane::Component::ServerInfo si;
        si.address = address.c_str();
        si.port = port;
        si.userName = user.c_str();
        si.password = password.c_str();
        si.timeout = 5000;
        si.clientType = "Web";
        si.mediaPort = mediaPort;
        return si;
    }
};

// The factory of class for the device, its "Rtsp" client made current (and
// handed to client, which the caller keeps while it uses the factory).
inline Orvane::Stream::IStreamSource::IFactory* factoryFor(const char* classId, const Device& device,
                                                           Orvane::Component::IClient*& client)
{
    Orvane::Component::ServerInfo si = device.info();
    Orvane::Component::IFactoryUnknown* f =
        Orvane::Component::Detail::CComponentHelper::getComponentFactory("StreamSource", classId, si, client);
    return dynamic_cast<Orvane::Stream::IStreamSource::IFactory*>(f);
}

// The live source of (device, channel, stream) with the caller's reference.
inline Orvane::Stream::IStreamSource* openLive(const Device& device, std::uint32_t channel = 0,
                                               std::uint32_t stream = 0)
{
    Orvane::Component::IClient* client = nullptr;
    Orvane::Stream::IStreamSource::IFactory* f = factoryFor("Rtsp.MediaRealStream", device, client);
    Orvane::Stream::IStreamSource* s = f ? f->instance(channel, stream, "Private3") : nullptr;
    Orvane::Component::Detail::releaseObject(Orvane::Component::Detail::clientUnknown(client));
    return s;
}

// A playback source of channel's main stream from 2024-01-02 03:04:05 to
// 03:05:05 (the by-time query the API layer builds) with the caller's
// reference; null when the factory gives none.
inline Orvane::Stream::IStreamSource* openByTime(const Device& device, const Json::Value& channel)
{
    Orvane::Component::IClient* client = nullptr;
    Orvane::Stream::IStreamSource::IFactory* f = factoryFor("Rtsp.MediaFileStream", device, client);
    Json::Value query;
    query["StartTime"] = "2024_01_02_03_04_05";
    query["EndTime"] = "2024_01_02_03_05_05";
    query["Channel"] = channel;
    query["VideoStream"] = "Main";
    Orvane::Stream::IStreamSource* s = f ? f->createByTime(query, "Private3") : nullptr;
    Orvane::Component::Detail::releaseObject(Orvane::Component::Detail::clientUnknown(client));
    return s;
}

// A player: counts frames and empty frames; onFrame runs hook first.
struct Player
{
    std::atomic<int> frames{0};
    std::atomic<int> empties{0};
    std::atomic<std::uint64_t> bytes{0};
    std::function<void(Orvane::Stream::CMediaFrame&)> hook;

    void onFrame(Orvane::Stream::CMediaFrame& frame)
    {
        if (hook)
            hook(frame);
        if (!frame.valid())
            ++empties;
        else {
            ++frames;
            bytes += frame.size();
        }
    }
    Orvane::Stream::IStreamSource::FrameProc proc()
    {
        return Orvane::Stream::IStreamSource::FrameProc(&Player::onFrame, this);
    }
};

} // namespace SourceTest

#endif
