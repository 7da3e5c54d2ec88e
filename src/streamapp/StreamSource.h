// The stream-source component interface: what the API layer opens by name
// ("StreamSource": "Rtsp.MediaRealStream" for live video shared by every
// player of one URL and login, "Rtsp.MediaFileStream" for playback and
// download) and drives while frames arrive. The only header of the RTSP
// library, with the talk interface, that the API layer includes.
#ifndef ORVANE_STREAMAPP_STREAMSOURCE_H
#define ORVANE_STREAMAPP_STREAMSOURCE_H

#include <cstdint>

#include <json/value.h>

#include "component/Unknown.h"
#include "infra/Function.h"
#include "infra/Time.h"
#include "streamsvr/format/stream/MediaFrame.h"

namespace Orvane {
namespace Stream {

// The channels and stream numbers a source's URL carries: a channel counts
// from 0 and is written from 1 as a signed 32-bit decimal; a stream number
// is what the URL reader takes (0 main, 1 to 6 extra streams). The factories
// give no source for others.
const std::uint32_t kMaxUrlChannel = 0x7FFFFFFE;
const std::uint32_t kMaxUrlStream = 6;

class IStreamSource : public Component::IUnknown
{
public:
    // Receives every frame on a network thread; an empty frame (no packet)
    // tells that the stream failed or ended, after which getErrorCode says
    // why. Attached and detached by value (function, object, kind).
    typedef Infra::TFunction1<void, CMediaFrame&> FrameProc;

    // Factory of interface "StreamSource". A factory implements the
    // creators of its kind; the others give null.
    class IFactory : public Component::IFactoryUnknown
    {
    public:
        // Where the factory interface is declared (the registration's log).
        static const char* declaredIn() { return __FILE__; }
        enum { declaredAt = __LINE__ };

        // The live source of (the calling thread's current client's device,
        // channel, stream) with a reference for the caller; null when the
        // client, its description or the URL is missing. The protocol text
        // ("Private3") selects the URL form.
        virtual IStreamSource* instance(std::uint32_t channel, std::uint32_t stream, const char* protocol);
        // A new playback source of a recording by its name on the device.
        virtual IStreamSource* createByFile(const char* fileName, const char* protocol);
        // A new playback source of a time range: "StartTime" and "EndTime"
        // ("%04d_%02d_%02d_%02d_%02d_%02d"), "Channel" (int), "VideoStream"
        // ("Main", "Extra1" .. "Extra3").
        virtual IStreamSource* createByTime(const Json::Value& query, const char* protocol);
    };

    // Attaches proc (at most 128 at a time); the first one starts the RTSP
    // session. False when the source has failed, the session cannot start or
    // proc could not be attached (empty, invalid, no free slot); true for a
    // proc that is attached already.
    virtual bool start(FrameProc proc) = 0;
    // Detaches proc, waiting for a call of it in progress on another thread;
    // the last one stops the session (TEARDOWN). False when it was not
    // attached.
    virtual bool stop(FrameProc proc) = 0;

    // Playback control; a source that has none answers false (last error
    // 0x10030010).
    virtual bool pause();
    virtual bool play();
    virtual bool setSpeed(float speed);
    // Play from a byte position; values of 2^32 and more are refused.
    virtual bool seek(std::uint64_t position);
    // Play from a local calendar time.
    virtual bool seekByTime(const Infra::CTime& time);
    virtual bool stepFrame(std::uint32_t frames, std::uint32_t flags);
    // Play from a time offset in seconds (values of 2^32 and more refused).
    virtual bool seekByNpt(std::uint64_t seconds);

    // The time of the last frame (calendar fields of its UTC seconds); false
    // before the first frame.
    virtual bool getCurrentTime(Infra::CTime& time);
    virtual bool getSpeed(float& speed);
    // The first failure code of the running session (-1 while none); the
    // API treats 0x10090191, refused credentials, apart from the others.
    virtual bool getErrorCode(int& code);
    // Stream options ("TransType", "Multicast", "OVPacket", "SockRecvBufSize",
    // "TcpSockRecvBufSize", "setBufferStrategy", "SetClientPacketType",
    // "SetSocketType", "UserAgent"); members it does not know are ignored.
    virtual bool setConfig(const Json::Value& config);
    // Asks the device for a key frame (live sources).
    virtual bool forceIFrame();
};

} // namespace Stream

namespace StreamApp {

// Registers the "Rtsp" client factory (interface "Client") and the live and
// file stream-source factories (interface "StreamSource"), each once per
// process; later calls only log. The factories stay registered until the
// library unloads.
void initStreamAppRtspStreamSourceComponent();

} // namespace StreamApp
} // namespace Orvane

#endif
