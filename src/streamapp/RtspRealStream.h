// The live stream source "Rtsp.MediaRealStream": one per (URL, user,
// password), shared by every player of that stream through a keyed table, so
// that all of them ride on one RTSP session. The first attached frame
// procedure starts the session, the last one leaving stops it.
#ifndef ORVANE_STREAMAPP_RTSPREALSTREAM_H
#define ORVANE_STREAMAPP_RTSPREALSTREAM_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <string>

#include "component/SingletonFactory.h"
#include "infra/Signal.h"
#include "streamapp/StreamSource.h"
#include "streamsvr/format/MediaFrame.h"

namespace Orvane {
namespace StreamApp {

class CRtspClient;

struct RtspRealStreamKey
{
    std::string url;
    std::string user;
    std::string password;

    // Whole byte strings: length and content.
    bool operator==(const RtspRealStreamKey& other) const
    {
        return url == other.url && user == other.user && password == other.password;
    }
};

class CRtspRealStream : public Stream::IStreamSource
{
public:
    enum { STATE_STARTED = 0, STATE_FAILED = 1, STATE_STOPPED = 3 };
    enum { maxProcs = 128 };

    explicit CRtspRealStream(const RtspRealStreamKey& key);

    void destroy() override;
    Infra::CVersion getVersion() override;

    bool start(FrameProc proc) override;
    bool stop(FrameProc proc) override;
    // Live video has no playback control.
    bool pause() override;
    bool play() override;
    bool setSpeed(float speed) override;
    bool seek(std::uint64_t position) override;
    bool seekByTime(const Infra::CTime& time) override;
    bool stepFrame(std::uint32_t frames, std::uint32_t flags) override;
    bool getCurrentTime(Infra::CTime& time) override;
    bool getSpeed(float& speed) override;
    bool getErrorCode(int& code) override;
    bool setConfig(const Json::Value& config) override;
    bool forceIFrame() override;

    const RtspRealStreamKey& getKey() const { return m_key; }

    // Observation (tests).
    int state() const { return m_state.load(); }
    std::string transportType();
    CRtspClient* client() const { return m_rtsp_client; }
    // The URL the next session starts with (multicast items added).
    std::string sessionUrl();

    // The client's frame delegate.
    void handle_frame(std::uint32_t id, StreamSvr::CMediaFrame& frame);

private:
    ~CRtspRealStream() override;
    // The last call duration of every attached procedure.
    void printTimeCost();

    Infra::TSignal1<Stream::CMediaFrame&> m_signal;
    CRtspClient* m_rtsp_client;
    RtspRealStreamKey m_key;
    std::atomic<double> m_lastFrameTime;
    std::uint8_t m_frameAttribute;
    std::string m_transType;
    std::uint32_t m_udpBufSize;
    std::uint32_t m_tcpBufSize;
    std::atomic<int> m_state;
    // The state of start, stop and the options. Never held while the client
    // or its session is called: a frame callback that stops takes it while
    // the session's receive path holds its own locks.
    std::mutex m_mutex;
    std::condition_variable m_settled;
    bool m_changing;  // a first start or a last stop is calling the client
    int m_procCount;  // attached procedures, counted under m_mutex
    bool m_multicast;
    bool m_ovPacket;
};

struct RtspRealStreamTable;
typedef Component::TSingletonFactory<RtspRealStreamTable, CRtspRealStream, RtspRealStreamKey> RtspRealStreamMap;

// Interface "StreamSource", class "Rtsp.MediaRealStream"; registered while
// it lives.
class CRtspRealStreamFactory : public Stream::IStreamSource::IFactory
{
public:
    CRtspRealStreamFactory();
    ~CRtspRealStreamFactory() override;

    Component::ClassID getClassID() const override;
    Stream::IStreamSource* instance(std::uint32_t channel, std::uint32_t stream, const char* protocol) override;
};

}  // namespace StreamApp
}  // namespace Orvane

#endif
