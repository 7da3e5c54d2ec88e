#ifndef ORVANE_API_PLAYBACK_H
#define ORVANE_API_PLAYBACK_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>

#include <json/value.h>

#include "api/CallbackGate.h"
#include "infra/CallGate.h"
#include "api/VideoHelp.h"
#include "component/ComPtr.h"
#include "component/ServerInfo.h"
#include "infra/Mutex.h"
#include "lumastrel/Lumastrel.h"
#include "streamapp/StreamSource.h"

// Plays one recording back: frames from a file stream source (network
// thread) queue here and a delivery thread of the object hands them to the
// application one at a time, 1 ms apart, not paced by their time stamps. The
// source is paused at 250 queued frames and resumed below 200. The position
// callback reports progress; done = 0xFFFFFFFF is the end notice, sent once
// when the stopped queue has drained or a frame lies past the end time. A
// seek after the end notice plays from the new position (the delivery
// thread waits for it until the object goes).
//
// The source starts at the first successful seek (or a download's start).
//
// The application is called with no lock of the object held, through one
// gate: close() (the stop export) shuts it, drops the queue and returns once
// no callback runs on another thread; called from inside the object's own
// callback it does not wait for itself, and the object, released there,
// goes on the teardown thread (its destructor joins the delivery thread).
class CPlayBack : public CVideoHelp
{
public:
    static CPlayBack* fromHandle(QVIX_HANDLE handle)
    {
        return static_cast<CPlayBack*>(CVideoHelp::fromHandle(handle));
    }

    virtual int start();
    virtual int stop(bool clear);
    // The stop for good: no callback from now on; the result of stop.
    int close();
    virtual int seek(std::uint32_t offsetTime, std::uint32_t offsetBytes);
    int setSpeed(float speed);
    bool setOptions(Json::Value options);
    void setPosCallback(QVIX_PosCallBack proc, QVIX_USER user);
    void setDataCallback(QVIX_DataCallBack proc, QVIX_USER user);

    void onMediaFrame(Orvane::Stream::CMediaFrame& frame);

    bool hasSource() const { return static_cast<bool>(m_streamPtr); }
    // Queued frames and whether the object has paused the source (tests).
    std::size_t queued();
    bool flowPaused();

    enum : std::uint32_t { endOfStream = 0xFFFFFFFFu, noOffset = 0xFFFFFFFFu };
    enum : std::size_t { pauseAt = 250, resumeBelow = 200 };

protected:
    explicit CPlayBack(CLogin* login);
    ~CPlayBack() override;
    // The source from the factory of classId for the login's description:
    // by file (fileName) or by time (query).
    void createSource(const char* classId, const Orvane::Component::ServerInfo& serverInfo,
                      const char* fileName, const Json::Value* query);
    // Stops and joins the delivery thread: the subclass destructors call it
    // first, since the thread reads their fields.
    void finish();

    std::uint32_t m_totalKB;
    double m_startTime;
    double m_endTime;

private:
    Orvane::Stream::IStreamSource::FrameProc frameProc();
    void deliverLoop();
    void endNotice();
    // Resumes a source the object paused once the queue is short again.
    void resumeIfShort();

    Orvane::Component::TComPtr<Orvane::Stream::IStreamSource> m_streamPtr;
    std::uint32_t m_doneBytes;  // under m_mutex
    QVIX_PosCallBack m_posProc;
    QVIX_USER m_posUser;
    QVIX_DataCallBack m_dataProc;
    QVIX_USER m_dataUser;

    // The queue, the flags, the delegates and the progress; never held while
    // the application runs.
    Orvane::Infra::CMutex m_mutex;
    std::deque<Orvane::Stream::CMediaFrame> m_frames;
    std::uint64_t m_generation;  // counts the queue's clearings
    bool m_flowPaused;
    bool m_ended;  // the end notice went; a start begins anew
    std::atomic<bool> m_stopped;
    std::atomic<bool> m_finishing;  // the destructor runs: the delivery thread ends
    CCallbackGate m_gate;
    // The source's frame calls: the last release waits for one still running
    // on the source's thread, which may have stopped the source itself.
    Orvane::Infra::CCallGate m_frameCalls;
    std::thread m_deliverThread;
};

// A playback of one record file named by its description.
class CPlayBackByFile : public CPlayBack
{
public:
    CPlayBackByFile(CLogin* login, const QVIX_RECORDFILE_INFO* recordFile, std::intptr_t unused,
                    const char* classId, const Orvane::Component::ServerInfo& serverInfo);

private:
    ~CPlayBackByFile() override;

    QVIX_RECORDFILE_INFO m_recordInfo;
};

// A playback of a time range of one channel; the condition text (JSON) adds
// event or flag filters and the ranges that the progress counts.
class CPlayBackByTime : public CPlayBack
{
public:
    CPlayBackByTime(CLogin* login, std::uint32_t channel, const QVIX_TIME* start,
                    const QVIX_TIME* end, const char* condition, std::intptr_t unused,
                    const char* classId, const Orvane::Component::ServerInfo& serverInfo);

    // The source's query for a range and condition, and the seconds of the
    // ranges it covers (the progress total).
    static Json::Value buildQuery(std::uint32_t channel, const QVIX_TIME& start,
                                  const QVIX_TIME& end, const Json::Value& condition,
                                  std::uint32_t& progressTotal);
    // Seconds from start to end, both counted; 0 when start is after end
    // ("YYYY-MM-DD hh:mm:ss" texts).
    static std::uint32_t rangeSeconds(const std::string& start, const std::string& end);

private:
    ~CPlayBackByTime() override;

    std::uint32_t m_channel;
    QVIX_TIME m_start;
    QVIX_TIME m_end;
    Json::Value m_options;
};

#endif
