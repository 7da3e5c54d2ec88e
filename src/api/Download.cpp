/*
 * Couples a playback to a local file. start() installs the download's own two methods as the
 * playback's callbacks: frames arrive in onDownloadData, which opens the file on the first one,
 * and positions arrive in onDownloadPos, which passes them to the application. The subclasses
 * create the playback in their constructors, and the by-time one has its own position callback.
 * finish() ends the playback before it touches the file.
 */
#include "api/Download.h"

#include <cstring>
#include <new>

#include "api/PlayBack.h"
#include "infra/Guard.h"

using Orvane::Infra::CGuard;
namespace Component = Orvane::Component;

CDownload::CDownload(const char* targetPath)
    : m_total(0), m_done(0), m_playBack(nullptr), m_posUser(0), m_file(nullptr), m_closed(false)
{
    std::memset(m_path, 0, sizeof(m_path));
    // strncpy writes no NUL when it fills its limit: a 300-character path is cut to 255, and the
    // zero left by the memset ends it.
    if (targetPath)
        std::strncpy(m_path, targetPath, maxPath);
    std::memset(&m_recordInfo, 0, sizeof(m_recordInfo));
}

CDownload::~CDownload()
{
    finish();
}

void CDownload::finish()
{
    if (m_playBack) {
        // Its delivery thread writes the file: closed and joined first.
        m_playBack->close();
        m_playBack->release();
    }
    m_playBack = nullptr;
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

int CDownload::start()
{
    if (!m_playBack)
        return 0;
    // onDownloadPos passes on the user value given here and does not read m_posUser again, so the
    // application's setter has to run before start().
    m_playBack->setPosCallback(QVIX_PosCallBack(&CDownload::onDownloadPos, this), m_posUser);
    m_playBack->setDataCallback(QVIX_DataCallBack(&CDownload::onDownloadData, this), m_posUser);
    return m_playBack->start();
}

int CDownload::stop()
{
    if (!m_playBack)
        return 0;
    return m_playBack->close();
}

void CDownload::setPosCallback(QVIX_PosCallBack proc, QVIX_USER user)
{
    m_posProc = proc;
    m_posUser = user;
}

int CDownload::getPos(std::uint32_t* total, std::uint32_t* done)
{
    CGuard g(m_mutex);
    if (total)
        *total = m_total;
    if (done)
        *done = m_done;
    return 1;
}

bool CDownload::setOptions(Json::Value options)
{
    if (!m_playBack)
        return false;
    return m_playBack->setOptions(options);
}

int CDownload::onDownloadData(QVIX_HANDLE, int, int, const unsigned char* buffer,
                              std::uint32_t size, QVIX_USER)
{
    if (m_closed)
        return 1;
    if (!m_file) {
        m_file = std::fopen(m_path, "wb+");
        if (!m_file)
            return 0;
        // Each frame goes to the file at once, so a short write is seen
        // with the frame that caused it.
        std::setvbuf(m_file, nullptr, _IONBF, 0);
    }
    std::size_t written = 0;
    if (buffer && size != 0)
        written = std::fwrite(buffer, 1, size, m_file);
    // With 1000 of 4096 bytes written the file is closed, yet the frame is answered with 1: a 0
    // would only bring it back to be dropped.
    if (!buffer || size == 0 || written < size) {
        std::fclose(m_file);
        m_file = nullptr;
        m_closed = true;
    }
    return 1;
}

void CDownload::onDownloadPos(QVIX_HANDLE play, std::uint32_t total, std::uint32_t done,
                              QVIX_USER user)
{
    if (!m_posProc.empty())
        m_posProc(play, total, done, user);
    // Locked only after the application's callback has returned, so that callback can call
    // getPos() without meeting a lock its own thread holds.
    CGuard g(m_mutex);
    m_total = total;
    m_done = done;
}

// ---- By file ---------------------------------------------------------------

CDownloadByFile::CDownloadByFile(CLogin* login, const QVIX_RECORDFILE_INFO* recordFile,
                                 const char* targetPath, const char* classId,
                                 const Component::ServerInfo& serverInfo)
    : CDownload(targetPath)
{
    if (recordFile)
        m_recordInfo = *recordFile;
    // The playback gets the member copy, which stays zeroed for a null record. A failed allocation
    // leaves m_playBack null, and start() and stop() then return 0.
    m_playBack = new (std::nothrow) CPlayBackByFile(login, &m_recordInfo, 0, classId, serverInfo);
}

CDownloadByFile::~CDownloadByFile()
{
    finish();
}

// ---- By time ---------------------------------------------------------------

CDownloadByTime::CDownloadByTime(CLogin* login, std::uint32_t channel, std::uint8_t recordType,
                                 const QVIX_TIME* start, const QVIX_TIME* end,
                                 const char* condition, const char* targetPath,
                                 const char* classId, const Component::ServerInfo& serverInfo)
    : CDownload(targetPath)
{
    m_recordInfo.channel = channel;
    if (start)
        m_recordInfo.startTime = *start;
    if (end)
        m_recordInfo.endTime = *end;
    m_recordInfo.recordType = recordType;
    m_playBack = new (std::nothrow)
        CPlayBackByTime(login, channel, start, end, condition, 0, classId, serverInfo);
}

CDownloadByTime::~CDownloadByTime()
{
    // Called here while the object is still a CDownloadByTime: a position reported during close()
    // reaches the override below. From the base destructor it would reach CDownload's version.
    finish();
}

void CDownloadByTime::setTimePosCallback(QVIX_TimeDownloadPosCallBack proc, QVIX_USER user)
{
    m_timePosProc = proc;
    m_posUser = user;
}

void CDownloadByTime::onDownloadPos(QVIX_HANDLE play, std::uint32_t total, std::uint32_t done,
                                    QVIX_USER user)
{
    if (!m_timePosProc.empty())
        m_timePosProc(play, total, done, 0, m_recordInfo, user);
}
