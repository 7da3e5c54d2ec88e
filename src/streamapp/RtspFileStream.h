// The file stream source "Rtsp.MediaFileStream": playback and download of a
// recording, by file name or by time range, over RTP interleaved on the RTSP
// connection. One per player, never shared; pause, resume, speed and seeks
// go to the device as queued PAUSE and PLAY requests.
#ifndef ORVANE_STREAMAPP_RTSPFILESTREAM_H
#define ORVANE_STREAMAPP_RTSPFILESTREAM_H

#include <atomic>
#include <cstdint>
#include <string>

#include "infra/Mutex.h"
#include "infra/Signal.h"
#include "streamapp/StreamSource.h"
#include "streamsvr/format/MediaFrame.h"

namespace Orvane {
namespace StreamApp {

class CRtspClient;

class CRtspFileStream : public Stream::IStreamSource
{
public:
    enum { STATE_STARTED = 0, STATE_FAILED = 1 };
    enum { maxProcs = 128 };

    // Null when memory runs out.
    static CRtspFileStream* create(const std::string& url, const std::string& user, const std::string& password);

    void destroy() override;
    Infra::CVersion getVersion() override;

    bool start(FrameProc proc) override;
    bool stop(FrameProc proc) override;
    bool pause() override;
    // Resumes after pause with the kept play request.
    bool play() override;
    bool setSpeed(float speed) override;
    bool seek(std::uint64_t position) override;
    bool seekByTime(const Infra::CTime& time) override;
    bool stepFrame(std::uint32_t frames, std::uint32_t flags) override;
    bool seekByNpt(std::uint64_t seconds) override;
    bool getCurrentTime(Infra::CTime& time) override;
    bool getSpeed(float& speed) override;
    bool getErrorCode(int& code) override;
    // "TcpSockRecvBufSize", "SetSocketType".
    bool setConfig(const Json::Value& config) override;

    // Observation (tests).
    int state() const { return m_state.load(); }
    const std::string& url() const { return m_url; }
    CRtspClient* client() const { return m_rtsp_client; }

    // The client's frame delegate.
    void handle_frame(std::uint32_t id, StreamSvr::CMediaFrame& frame);

private:
    CRtspFileStream(const std::string& url, const std::string& user, const std::string& password);
    ~CRtspFileStream() override;

    Infra::TSignal1<Stream::CMediaFrame&> m_signal;
    CRtspClient* m_rtsp_client;
    std::string m_url;
    std::string m_user;
    std::string m_password;
    // Written by the frame handler without the mutex (no lock is taken on
    // the receive path, which holds the session's own).
    std::atomic<double> m_lastFrameTime;
    std::atomic<int> m_state;
    // start's attach and the buffer sizes; never held while calling the
    // client (its frame callbacks may pause, resume or stop).
    Infra::CMutex m_mutex;
    std::uint32_t m_udpBufSize;
    std::uint32_t m_tcpBufSize;
};

// Interface "StreamSource", class "Rtsp.MediaFileStream"; registered while
// it lives.
class CRtspFileStreamFactory : public Stream::IStreamSource::IFactory
{
public:
    CRtspFileStreamFactory();
    ~CRtspFileStreamFactory() override;

    Component::ClassID getClassID() const override;
    Stream::IStreamSource* createByFile(const char* fileName, const char* protocol) override;
    Stream::IStreamSource* createByTime(const Json::Value& query, const char* protocol) override;
};

}  // namespace StreamApp
}  // namespace Orvane

#endif
