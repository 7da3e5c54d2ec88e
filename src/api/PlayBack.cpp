/*
 * Plays recorded streams, by file or by time range, through a queue between the stream source and
 * the application's callbacks. The source pushes frames in through onMediaFrame, and a thread
 * owned by the object runs deliverLoop, which offers them to the data callback and reports
 * progress and the end to the position callback. m_mutex guards the queue and the play state,
 * while callbacks run outside it and pass through m_gate. The derived constructors set the time
 * limits and progress totals and then create the source; start and seek begin the flow.
 * Destruction goes through finish, which shuts the callbacks, stops the source and joins the
 * thread.
 */
#include "api/PlayBack.h"

#include <cstdio>
#include <cstring>

#include <json/reader.h>

#include "component/ComponentHelper.h"
#include "infra/LastError.h"
#include "infra/Log.h"
#include "infra/Thread.h"
#include "infra/Time.h"
#include "json/JsonAccess.h"
#include "json/LogMask.h"

using Orvane::Infra::CGuard;
using Orvane::Infra::CThread;
using Orvane::Infra::CTime;
using Orvane::Stream::CMediaFrame;
using Orvane::Stream::IStreamSource;
namespace Component = Orvane::Component;
namespace JsonUtil = Orvane::JsonUtil;

namespace {

// The delivery thread polls: it waits this long when there is nothing to deliver and before it
// offers a refused frame again.
const unsigned kIdleMs = 10;
const unsigned kBetweenFramesMs = 1;

double secondsOf(const QVIX_TIME& t)
{
    // Whole seconds, held as a double so that they compare directly with a frame's getTime().
    return static_cast<double>(CTime(static_cast<int>(t.year), static_cast<int>(t.month),
                                     static_cast<int>(t.day), static_cast<int>(t.hour),
                                     static_cast<int>(t.minute), static_cast<int>(t.second))
                                   .makeTime());
}

// The pattern must take exactly six integers, in the order year to second. Text beyond 63
// characters would be cut off; the patterns used here give 19 for a four-digit year.
std::string timeText(const QVIX_TIME& t, const char* pattern)
{
    char text[64];
    std::snprintf(text, sizeof(text), pattern, t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

// Decides only what counts as progress in a play by time. Frames of other types are delivered all
// the same.
bool isVideoFrameType(int type)
{
    return type == 1 || type == 2 || type == 'I' || type == 'P' || type == 'B' || type == 'J';
}

// The first entry of the array member as text, appended to the query's
// array of that name unless an earlier one already holds it.
bool takeFirstEntry(const Json::Value& element, const char* name, std::string& taken,
                    Json::Value& query)
{
    const Json::Value& list = JsonUtil::member(element, name);
    if (!list.isArray())
        return false;
    const Json::Value& first = JsonUtil::element(list, 0);
    std::string text = JsonUtil::toText(first);
    if (taken.find(text) == std::string::npos) {
        taken += text;
        query[name].append(first);
    }
    // True also when the text was already taken, so the caller does not turn to "Flags" for an
    // element that has an "Events" array.
    return true;
}

} // namespace

// ---- CPlayBack -------------------------------------------------------------

CPlayBack::CPlayBack(CLogin* login)
    : CVideoHelp(login), m_totalKB(0), m_startTime(0.0), m_endTime(0.0), m_doneBytes(0),
      m_posUser(0), m_dataUser(0), m_generation(0), m_flowPaused(false), m_ended(false),
      m_stopped(false), m_finishing(false)
{
    // The thread runs while the derived constructor is still at work. It only idles then, because
    // the queue is empty and m_stopped is false, so it does not look at the times and totals still
    // being set.
    try {
        m_deliverThread = std::thread([this] { deliverLoop(); });
    } catch (const std::system_error&) {
        LUMA_LOG_THIS(Orvane::Infra::logLevelError, "delivery thread cannot be started\n");
    }
}

CPlayBack::~CPlayBack()
{
    finish();
}

// Called by the derived destructors and again by the base one; the second call finds the source
// stopped and the thread no longer joinable. It must not run on the delivery thread, which cannot
// join itself.
void CPlayBack::finish()
{
    // Set before the stop, so that the delivery loop leaves at its next turn instead of idling on
    // after the end.
    m_finishing = true;
    close();
    // A frame call past the source's stop (an end it handled itself, so no
    // stop waited for it) still uses the source.
    m_frameCalls.seal();
    m_frameCalls.wait();
    if (m_deliverThread.joinable())
        m_deliverThread.join();
}

int CPlayBack::close()
{
    // Shut first, so the stop does not wait behind queued deliveries.
    m_gate.close();
    int result = stop(true);
    // Waits for a callback that was already running when the gate closed; later ones are refused,
    // the end notice included.
    m_gate.wait();
    return result;
}

// Creates the source by time when a query is given, else by file name. On failure m_streamPtr
// stays empty, which makes start, stop, seek and setSpeed answer 0, and the client obtained with
// the factory is released here because no pointer takes it over.
void CPlayBack::createSource(const char* classId, const Component::ServerInfo& serverInfo,
                             const char* fileName, const Json::Value* query)
{
    Component::IClient* client = nullptr;
    IStreamSource::IFactory* factory = dynamic_cast<IStreamSource::IFactory*>(
        Component::Detail::CComponentHelper::getComponentFactory("StreamSource", classId,
                                                                 serverInfo, client));
    IStreamSource* source = nullptr;
    if (factory)
        source = query ? factory->createByTime(*query, "Private3")
                       : factory->createByFile(fileName, "Private3");
    if (source) {
        Component::Detail::onObjectCreated(source);
        m_streamPtr = Component::TComPtr<IStreamSource>(source, client);
    } else {
        Component::Detail::releaseObject(Component::Detail::clientUnknown(client));
    }
}

IStreamSource::FrameProc CPlayBack::frameProc()
{
    return IStreamSource::FrameProc(&CPlayBack::onMediaFrame, this);
}

void CPlayBack::setPosCallback(QVIX_PosCallBack proc, QVIX_USER user)
{
    // Function and user value change together under the lock, so the delivery thread never pairs
    // one with the other's predecessor. A call it has already prepared may still use the old pair
    // after this returns.
    CGuard g(m_mutex);
    m_posProc = proc;
    m_posUser = user;
}

void CPlayBack::setDataCallback(QVIX_DataCallBack proc, QVIX_USER user)
{
    CGuard g(m_mutex);
    m_dataProc = proc;
    m_dataUser = user;
}

bool CPlayBack::setOptions(Json::Value options)
{
    if (options.isNull() || !m_streamPtr)
        return false;
    return m_streamPtr->setConfig(options);
}

int CPlayBack::start()
{
    if (!m_streamPtr)
        return 0;
    {
        CGuard g(m_mutex);
        // Progress by size begins again at 0 with each start, and so after a seek too.
        m_doneBytes = 0;
        if (m_ended) {
            // A start after the end plays anew: what lay past the end goes.
            m_frames.clear();
            // Tells a delivery still in its data callback that its frame is no longer at the front
            // of the queue.
            ++m_generation;
            m_ended = false;
        }
        // Before the source starts: the delivery must not take the empty
        // queue of the ended play for a drained one.
        m_stopped = false;
    }
    // A source that cannot start delivers nothing and never ends: the
    // caller hears it now (seek answers 0, a download gets no handle).
    if (!m_streamPtr->start(frameProc())) {
        CGuard g(m_mutex);
        m_stopped = true;
        return 0;
    }
    return 1;
}

// With clear false the queued frames are still played out before the end is noticed; with clear
// true the delivery thread finds an empty queue and takes the end at once.
int CPlayBack::stop(bool clear)
{
    if (!m_streamPtr) {
        // Nothing plays, but the delivery thread still ends on a stop.
        CGuard g(m_mutex);
        m_stopped = true;
        return 0;
    }
    // Runs without m_mutex: the source's stop waits for a frame call in progress, and that call
    // needs the same lock in onMediaFrame. A play already stopped does not stop the source again.
    if (!m_stopped.load())
        m_streamPtr->stop(frameProc());
    CGuard g(m_mutex);
    m_stopped = true;
    if (clear) {
        m_frames.clear();
        ++m_generation;
    }
    return 1;
}

// The byte offset wins when both are given. With neither the answer is 0, though the speed has
// been set by then.
int CPlayBack::seek(std::uint32_t offsetTime, std::uint32_t offsetBytes)
{
    if (!m_streamPtr)
        return 0;
    m_streamPtr->setSpeed(2.0f);
    bool accepted;
    if (offsetBytes != noOffset)
        accepted = m_streamPtr->seek(offsetBytes);
    else if (offsetTime != noOffset)
        accepted = m_streamPtr->seekByNpt(offsetTime);
    else
        return 0;
    if (!accepted)
        return 0;
    return start() != 0 ? 1 : 0;
}

int CPlayBack::setSpeed(float speed)
{
    if (!m_streamPtr)
        return 0;
    // 2.0 is the least speed sent.
    if (speed < 2.0f)
        speed = 2.0f;
    return m_streamPtr->setSpeed(speed) ? 1 : 0;
}

std::size_t CPlayBack::queued()
{
    CGuard g(m_mutex);
    // Includes the frame being offered to the data callback, which leaves the queue only once it
    // is accepted.
    return m_frames.size();
}

bool CPlayBack::flowPaused()
{
    CGuard g(m_mutex);
    return m_flowPaused;
}

// The caller holds m_mutex. A failed play() leaves m_flowPaused set, so the next frame taken or
// received tries again. The flag becomes true only through m_streamPtr, which is therefore not
// null here.
void CPlayBack::resumeIfShort()
{
    if (m_frames.size() < resumeBelow && m_flowPaused && !m_stopped.load())
        m_flowPaused = !m_streamPtr->play();
}

void CPlayBack::onMediaFrame(CMediaFrame& frame)
{
    // Registers the call, so that finish can wait for it before the object goes away; once finish
    // has sealed the gate, later calls return here.
    Orvane::Infra::CCallGate::CCall call(m_frameCalls);
    if (!call)
        return;
    // An invalid frame marks the end of the stream or an error. One particular error code is also
    // passed on as a disconnect.
    if (!frame.valid()) {
        int code = 0;
        if (m_streamPtr && m_streamPtr->getErrorCode(code) && code == 0x10090191) {
            CCallbackGate::Call call(m_gate);
            if (call)
                notifyDisconnect(1);
        }
        LUMA_LOG(Orvane::Infra::logLevelInfo, "proc empty %p errocode = 0x%x\n",
                 static_cast<void*>(this), static_cast<unsigned>(code));
        // Queued frames stay: the delivery plays them out, then the end notice.
        stop(false);
        return;
    }
    CGuard g(m_mutex);
    m_frames.push_back(frame);
    std::size_t n = m_frames.size();
    // Queue sizes from resumeBelow up to just under pauseAt leave the flow as it is.
    if (n < resumeBelow) {
        resumeIfShort();
    } else if (n >= pauseAt && !m_flowPaused && !m_stopped.load()) {
        m_flowPaused = m_streamPtr->pause();
    }
}

void CPlayBack::endNotice()
{
    QVIX_PosCallBack proc;
    QVIX_USER user;
    {
        CGuard g(m_mutex);
        proc = m_posProc;
        user = m_posUser;
    }
    if (proc.empty())
        return;
    // The lock is released by now, so the application may call back into this object. endOfStream
    // takes the place of the progress value.
    CCallbackGate::Call call(m_gate);
    if (call)
        proc(handle(), m_totalKB, endOfStream, user);
}

void CPlayBack::deliverLoop()
{
    while (!m_finishing.load()) {
        CMediaFrame frame;
        std::uint64_t generation = 0;
        bool have = false;
        bool end = false;
        QVIX_DataCallBack dataProc;
        QVIX_USER dataUser = 0;
        {
            CGuard g(m_mutex);
            // Once m_ended is set the loop only idles until start clears it, so the end is noticed
            // once per play.
            if (!m_ended) {
                if (m_frames.empty()) {
                    end = m_stopped.load();
                } else if (m_endTime < m_frames.front().getTime()) {
                    end = true;  // the frame is not delivered
                } else {
                    // The frame is copied and stays at the front, so a refusal needs no putting
                    // back and keeps the order.
                    frame = m_frames.front();
                    generation = m_generation;
                    dataProc = m_dataProc;
                    dataUser = m_dataUser;
                    have = true;
                }
                m_ended = end;
            }
        }
        if (end) {
            endNotice();
            continue;
        }
        if (!have) {
            CThread::sleep(kIdleMs);
            continue;
        }
        const double t = frame.getTime();
        const int type = frame.getType();
        const std::uint32_t size = frame.size();
        int taken = 1;
        // Without a data callback the frame counts as taken, so progress still advances. A closed
        // gate counts as a refusal.
        if (!dataProc.empty()) {
            CCallbackGate::Call call(m_gate);
            taken = call ? dataProc(handle(), 0, type, frame.getBuffer(), size, dataUser) : 0;
        }
        if (taken == 0) {
            CThread::sleep(kIdleMs);
            continue;
        }
        QVIX_PosCallBack posProc;
        QVIX_USER posUser = 0;
        std::uint32_t total = 0, done = 0;
        bool report = false;
        {
            CGuard g(m_mutex);
            // A stop or a new play cleared the queue during the call.
            if (generation != m_generation || m_frames.empty())
                continue;
            m_frames.pop_front();
            // Counted once, when taken: a refused frame is offered again.
            addFlux(size);
            // A play by file reports kilobytes: 5000 bytes taken give 4. A play by time counts
            // video frames within the range whose time differs from the last one counted, so times
            // 5, 5, 6 give 2. With both totals 0 nothing is reported.
            if (m_totalKB > 0) {
                m_doneBytes += size;
                total = m_totalKB;
                done = m_doneBytes >> 10;
                report = true;
            } else if (m_progressTotal > 0 && m_startTime <= t && t <= m_endTime
                       && t != m_progressTime && isVideoFrameType(type)) {
                ++m_progressCount;
                m_progressTime = t;
                total = m_progressTotal;
                done = m_progressCount;
                report = true;
            }
            posProc = m_posProc;
            posUser = m_posUser;
            // A paused source may send no further frame, so onMediaFrame alone could not resume
            // it; the shrinking queue has to.
            resumeIfShort();
        }
        if (report && !posProc.empty()) {
            CCallbackGate::Call call(m_gate);
            if (call)
                posProc(handle(), total, done, posUser);
        }
        CThread::sleep(kBetweenFramesMs);
    }
}

// ---- CPlayBackByFile -------------------------------------------------------

CPlayBackByFile::CPlayBackByFile(CLogin* login, const QVIX_RECORDFILE_INFO* recordFile,
                                 std::intptr_t, const char* classId,
                                 const Component::ServerInfo& serverInfo)
    : CPlayBack(login)
{
    std::memset(&m_recordInfo, 0, sizeof(m_recordInfo));
    if (recordFile)
        m_recordInfo = *recordFile;
    // The copied name may fill its whole array, and createSource needs a terminated string.
    m_recordInfo.fileName[sizeof(m_recordInfo.fileName) - 1] = '\0';
    m_progressTotal = 0;
    // A nonzero size selects progress in kilobytes in deliverLoop.
    m_totalKB = m_recordInfo.sizeKB;
    m_startTime = secondsOf(m_recordInfo.startTime);
    m_endTime = secondsOf(m_recordInfo.endTime);
    createSource(classId, serverInfo, m_recordInfo.fileName, nullptr);
    if (!hasSource()) {
        std::uint32_t error = Orvane::Infra::getLastError();
        const char* text = Orvane::Infra::getErrorMessage(error);
        LUMA_LOG(Orvane::Infra::logLevelWarn,
                 "CPlayBackByFile::CPlayBackByFile() get play back source failed, last error %ld, %s\n",
                 static_cast<long>(error), text ? text : "");
    }
}

CPlayBackByFile::~CPlayBackByFile()
{
    // Ends the frame calls and the delivery thread while the derived object is still whole; the
    // base destructor would be too late for that.
    finish();
}

// ---- CPlayBackByTime -------------------------------------------------------

std::uint32_t CPlayBackByTime::rangeSeconds(const std::string& start, const std::string& end)
{
    // Comparing as text gives the order in time only because the fields have fixed widths with
    // leading zeros.
    if (start > end) {
        LUMA_LOG(Orvane::Infra::logLevelWarn, "endTime < startTime!!!\n");
        return 0;
    }
    int a[6] = {0}, b[6] = {0};
    if (std::sscanf(start.c_str(), "%d-%d-%d %d:%d:%d", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) != 6
        || std::sscanf(end.c_str(), "%d-%d-%d %d:%d:%d", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return 0;
    // Both ends count: 08:00:00 to 08:00:10 gives 11, and equal times give 1.
    std::int64_t seconds = CTime(b[0], b[1], b[2], b[3], b[4], b[5]).makeTime()
                           - CTime(a[0], a[1], a[2], a[3], a[4], a[5]).makeTime() + 1;
    return seconds > 0 ? static_cast<std::uint32_t>(seconds) : 0;
}

Json::Value CPlayBackByTime::buildQuery(std::uint32_t channel, const QVIX_TIME& start,
                                        const QVIX_TIME& end, const Json::Value& condition,
                                        std::uint32_t& progressTotal)
{
    // The underscore form goes into the query; the other matches the form of the condition's
    // times, so that they can be compared and clamped as text.
    const char* wire = "%04d_%02d_%02d_%02d_%02d_%02d";
    const char* text = "%04d-%02d-%02d %02d:%02d:%02d";
    Json::Value query;
    query["StartTime"] = timeText(start, wire);
    query["EndTime"] = timeText(end, wire);
    query["VideoStream"] = "Main";
    query["Channel"] = static_cast<Json::Int>(channel);
    const std::string s = timeText(start, text);
    const std::string e = timeText(end, text);
    progressTotal = 0;

    // Only the part inside the requested range counts. For a request from 08:00:00 to 09:00:00, an
    // element from 07:50:00 to 08:10:00 gives 601; one from 10:00:00 to 10:30:00 ends up reversed
    // and gives 0.
    auto clampedRange = [&](const Json::Value& element) {
        std::string from = JsonUtil::toText(JsonUtil::member(element, "StartTime"));
        std::string to = JsonUtil::toText(JsonUtil::member(element, "EndTime"));
        if (from < s)
            from = s;
        if (to > e)
            to = e;
        return rangeSeconds(from, to);
    };
    auto hasRange = [](const Json::Value& element) {
        return JsonUtil::hasMember(element, "StartTime") && JsonUtil::hasMember(element, "EndTime");
    };

    if (condition.isArray()) {
        std::string events, flags;
        for (Json::ArrayIndex i = 0; i < condition.size(); ++i) {
            const Json::Value& element = condition[i];
            if (!takeFirstEntry(element, "Events", events, query))
                takeFirstEntry(element, "Flags", flags, query);
            // An element without both times still gives its event or flag to the query, but adds
            // nothing to the total.
            if (hasRange(element))
                progressTotal += clampedRange(element);
        }
    } else if (hasRange(condition)) {
        const Json::Value& events = JsonUtil::member(condition, "Events");
        const Json::Value& flags = JsonUtil::member(condition, "Flags");
        if (events.isArray())
            query["Events"][0] = JsonUtil::element(events, 0);
        else if (flags.isArray())
            query["Flags"][0] = JsonUtil::element(flags, 0);
        progressTotal = clampedRange(condition);
    }
    return query;
}

CPlayBackByTime::CPlayBackByTime(CLogin* login, std::uint32_t channel, const QVIX_TIME* start,
                                 const QVIX_TIME* end, const char* condition, std::intptr_t,
                                 const char* classId, const Component::ServerInfo& serverInfo)
    : CPlayBack(login), m_channel(channel)
{
    std::memset(&m_start, 0, sizeof(m_start));
    std::memset(&m_end, 0, sizeof(m_end));
    if (start)
        m_start = *start;
    if (end)
        m_end = *end;
    // A condition that does not parse is dropped whole, so no half-read value reaches the query,
    // and the play goes on without it.
    if (condition && *condition) {
        Json::Reader reader;
        if (!reader.parse(condition, condition + std::strlen(condition), m_options, false))
            m_options = Json::Value();
    }
    // Zero makes deliverLoop use the count against m_progressTotal instead of kilobytes.
    m_totalKB = 0;
    std::uint32_t total = 0;
    Json::Value query = buildQuery(m_channel, m_start, m_end, m_options, total);
    m_progressTotal = total;
    m_startTime = secondsOf(m_start);
    m_endTime = secondsOf(m_end);
    // Tested first so that the query is not formatted when the level is off.
    if (Orvane::Infra::Detail::logEnabled(Orvane::Infra::logLevelInfo)) {
        LUMA_LOG(Orvane::Infra::logLevelInfo, "info >>>>>>>>>>>>>>>>>>>>>>>>>>> %s\n",
                 Orvane::JsonUtil::styledForLog(query).c_str());
    }
    createSource(classId, serverInfo, nullptr, &query);
}

CPlayBackByTime::~CPlayBackByTime()
{
    finish();
}
