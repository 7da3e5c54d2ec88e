#ifndef LUMA_TESTS_STREAMAPP_STREAMSOURCETESTSUPPORT_H
#define LUMA_TESTS_STREAMAPP_STREAMSOURCETESTSUPPORT_H

// Helpers of the stream-source tests: a device description, opening sources
// through the component framework as the API layer does, and a player that
// counts what its frame procedure receives.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <vector>

#include "RtmpTestUtil.h"
#include "component/ComponentHelper.h"
#include "streamapp/StreamSource.h"

namespace SourceTest {

// An SDP that asks for own frames (one video track).
inline std::string ownFrameSdp()
{
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=rec\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
           "a=packetization-supported:OV\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n";
}

// count own video frames (a key frame every 25), payloads of payloadSize
// bytes, sequence numbers from 0.
inline std::vector<std::string> ownFrames(int count, std::size_t payloadSize)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        StreamAppTest::OwnFields fields;
        fields.type = i % 25 == 0 ? 0xFD : 0xFC;
        fields.sequence = static_cast<std::uint32_t>(i);
        fields.dateTime = StreamAppTest::packDate(2024, 1, 2, 3, 4, 5 + i / 25);
        fields.ms = static_cast<std::uint16_t>(40 * (i % 25));
        StreamAppTest::Bytes payload(payloadSize, static_cast<std::uint8_t>(i));
        StreamAppTest::Bytes frame = StreamAppTest::ownFrame(fields, payload);
        out.emplace_back(frame.begin(), frame.end());
    }
    return out;
}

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
