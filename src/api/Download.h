#ifndef ORVANE_API_DOWNLOAD_H
#define ORVANE_API_DOWNLOAD_H

#include <cstdint>
#include <cstdio>
#include <string>

#include <json/value.h>

#include "api/SharedObject.h"
#include "component/ServerInfo.h"
#include "infra/Mutex.h"
#include "lumastrel/Lumastrel.h"

class CLogin;
class CPlayBack;

// Saves one recording to a local file: a playback of the matching kind
// delivers the frames, and every frame body is written to the file as it
// came, one after the other. Once the file is closed (a short write, or the
// empty frame at the end) later frames are taken and dropped: the file is
// never opened again, so nothing written is truncated.
//
// Shared like the playback: the handle's reference and one per export in
// use. Its callbacks run inside the playback's, through the playback's gate.
class CDownload : public CSharedObject
{
public:
    static CDownload* fromHandle(QVIX_HANDLE handle) { return reinterpret_cast<CDownload*>(handle); }

    // Installs itself as the playback's data and position sink and starts
    // it; 0 without a playback or a source.
    virtual int start();
    // For good: no callback once it returned (see CPlayBack::close).
    virtual int stop();
    virtual void setPosCallback(QVIX_PosCallBack proc, QVIX_USER user);
    virtual int getPos(std::uint32_t* total, std::uint32_t* done);
    virtual bool setOptions(Json::Value options);
    // The file writer: 1 takes the frame, 0 asks for it again (the file
    // cannot be opened yet).
    virtual int onDownloadData(QVIX_HANDLE play, int kind, int type, const unsigned char* buffer,
                               std::uint32_t size, QVIX_USER user);
    virtual void onDownloadPos(QVIX_HANDLE play, std::uint32_t total, std::uint32_t done,
                               QVIX_USER user);

    QVIX_HANDLE handle() const { return reinterpret_cast<QVIX_HANDLE>(this); }
    CPlayBack* playBack() const { return m_playBack; }

    enum { maxPath = 255 };

protected:
    CDownload(const char* targetPath);
    ~CDownload() override;
    // Drops the playback (its end notice comes through onDownloadPos),
    // then closes the file: the subclass destructors call it first.
    void finish();

    std::uint32_t m_total;
    std::uint32_t m_done;
    CPlayBack* m_playBack;
    QVIX_PosCallBack m_posProc;
    QVIX_USER m_posUser;
    Orvane::Infra::CMutex m_mutex;  // m_total and m_done
    char m_path[maxPath + 1];
    QVIX_RECORDFILE_INFO m_recordInfo;

private:
    std::FILE* m_file;  // delivery thread only
    bool m_closed;      // the file was closed: later frames are dropped
};

class CDownloadByFile : public CDownload
{
public:
    CDownloadByFile(CLogin* login, const QVIX_RECORDFILE_INFO* recordFile, const char* targetPath,
                    const char* classId, const Orvane::Component::ServerInfo& serverInfo);

private:
    ~CDownloadByFile() override;
};

class CDownloadByTime : public CDownload
{
public:
    CDownloadByTime(CLogin* login, std::uint32_t channel, std::uint8_t recordType,
                    const QVIX_TIME* start, const QVIX_TIME* end, const char* condition,
                    const char* targetPath, const char* classId,
                    const Orvane::Component::ServerInfo& serverInfo);

    // The position delegate of a by-time download and its user value.
    void setTimePosCallback(QVIX_TimeDownloadPosCallBack proc, QVIX_USER user);
    void onDownloadPos(QVIX_HANDLE play, std::uint32_t total, std::uint32_t done,
                       QVIX_USER user) override;

private:
    ~CDownloadByTime() override;

    QVIX_TimeDownloadPosCallBack m_timePosProc;
};

#endif
