#ifndef ORVANE_API_PLAYBACK_H
#define ORVANE_API_PLAYBACK_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>

#include <json/value.h>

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
// when the stopped queue has drained or a frame lies past the end time.
//
// The source starts at the first successful seek (or a download's start).
class CPlayBack : public CVideoHelp
{
public:
    ~CPlayBack() override;

    virtual int start();
    virtual int stop(bool clear);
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
    std::uint32_t m_doneBytes;  // delivery thread only (and start)
    QVIX_PosCallBack m_posProc;
    QVIX_USER m_posUser;
    QVIX_DataCallBack m_dataProc;
    QVIX_USER m_dataUser;

    Orvane::Infra::CMutex m_mutex;  // the queue, both flags; held while the application runs
    std::deque<Orvane::Stream::CMediaFrame> m_frames;
    bool m_flowPaused;
    std::atomic<bool> m_stopped;
    std::atomic<bool> m_finishing;  // the destructor runs: the delivery thread ends
    std::thread m_deliverThread;
};

// A playback of one record file named by its description.
class CPlayBackByFile : public CPlayBack
{
public:
    CPlayBackByFile(CLogin* login, const QVIX_RECORDFILE_INFO* recordFile, std::intptr_t unused,
                    const char* classId, const Orvane::Component::ServerInfo& serverInfo);
    ~CPlayBackByFile() override;

private:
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
    ~CPlayBackByTime() override;

    // The source's query for a range and condition, and the seconds of the
    // ranges it covers (the progress total).
    static Json::Value buildQuery(std::uint32_t channel, const QVIX_TIME& start,
                                  const QVIX_TIME& end, const Json::Value& condition,
                                  std::uint32_t& progressTotal);
    // Seconds from start to end, both counted; 0 when start is after end
    // ("YYYY-MM-DD hh:mm:ss" texts).
    static std::uint32_t rangeSeconds(const std::string& start, const std::string& end);

private:
    std::uint32_t m_channel;
    QVIX_TIME m_start;
    QVIX_TIME m_end;
    Json::Value m_options;
};

#endif
