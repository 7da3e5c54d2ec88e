// Stream opening by the login: the stream options, the live-play table and
// the openers of live play, playback and download.

#include "api/Login.h"

#include <new>

#include "api/Download.h"
#include "api/HandleList.h"
#include "api/PictureSubscription.h"
#include "api/PlayBack.h"
#include "api/RealPlay.h"
#include "api/Talkback.h"
#include "infra/Log.h"
#include "json/JsonAccess.h"

namespace JsonUtil = Orvane::JsonUtil;

namespace {

// Live play opens with the first class name; playback and download, by file or by time, all open
// with the second.
const char* const kRealStreamClass = "Rtsp.MediaRealStream";
const char* const kFileStreamClass = "Rtsp.MediaFileStream";

// A missing "info" or "StreamEncrypted" counts as not encrypted.
bool streamEncrypted(const Json::Value& customerInfo)
{
    return JsonUtil::isTrue(JsonUtil::member(JsonUtil::member(customerInfo, "info"), "StreamEncrypted"));
}

} // namespace

// The result is part of the key by which realPlay finds an existing play, and it also goes out as
// connectType. Types 3 and 5 both give 2, so a type 5 request can be served by a play that was
// opened as type 3 on the same stream and channel.
std::uint32_t CLogin::playKindOf(std::uint32_t playType)
{
    switch (playType) {
    case 3:
    case 5:
        return 2;
    case 4:
        return 1;
    case 6:
        return 3;
    default:
        return 0;
    }
}

// Builds the full option set for one live play; realPlay passes it on before opening.
Json::Value CLogin::liveOptions(std::uint32_t playType, int bufferStrategy,
                                const Json::Value& customerInfo)
{
    const Json::Value& info = JsonUtil::member(customerInfo, "info");
    Json::Value options;
    if (playType == 5)
        options["OVPacket"] = true;
    bool multicast = playType == 3 || playType == 5;
    options["Multicast"] = multicast;
    // Multicast types are handled as type 4 from here on. Type 5 thus gives Multicast true and
    // RtpOverUdp, type 4 gives Multicast false and RtpOverUdp, and type 0 gives RtpOverRtsp.
    std::uint32_t treated = multicast ? 4 : playType;
    options["TransType"] = treated == 4 ? "RtpOverUdp" : "RtpOverRtsp";
    options["SockRecvBufSize"] = 4194304;
    options["TcpSockRecvBufSize"] = 1048576;
    options["setBufferStrategy"] = bufferStrategy;
    // Sent only when the customer info has a window, and never for play type 0. Just the Type is
    // taken from there, with 0 for a non-integer; the Value follows the buffer strategy: 200 for
    // 1, 10 for 2, otherwise 50.
    if (JsonUtil::hasMember(info, "DisorderWindow") && treated != 0) {
        const Json::Value& window = JsonUtil::member(info, "DisorderWindow");
        const Json::Value& type = JsonUtil::member(window, "Type");
        options["DisorderWindow"]["Type"] = JsonUtil::isInteger(type) ? JsonUtil::toInt32(type) : 0;
        options["DisorderWindow"]["Value"] = bufferStrategy == 1 ? 200 : bufferStrategy == 2 ? 10 : 50;
    }
    if (streamEncrypted(customerInfo))
        options["SetSocketType"] = "SSLSocket";
    // Must stay after the encryption check: for play type 6 a socket type given as text replaces
    // the "SSLSocket" set above.
    const Json::Value& socketType = JsonUtil::member(info, "SetSocketType");
    if (playType == 6 && socketType.isString())
        options["SetSocketType"] = socketType;
    return options;
}

// Without encryption the result stays a null JSON value, not an empty object.
Json::Value CLogin::playBackOptions(const Json::Value& customerInfo)
{
    Json::Value options;
    if (streamEncrypted(customerInfo))
        options["SetSocketType"] = "SSLSocket";
    return options;
}

// Takes m_callbackLock itself, so realPlay closes its own guard on that lock before calling this.
Orvane::Component::ServerInfo CLogin::mediaServerInfo()
{
    Orvane::Infra::CGuard g(m_callbackLock);
    Orvane::Component::ServerInfo info = m_serverInfo;
    info.address = m_mediaHost.c_str();
    return info;
}

// Finds or creates the play under m_streamsLock, opens it with the lock free, then takes the lock
// again to list the handle. The callback is used only when a new play is built, while the user
// value is set on every call. Returns 0 when the login is detached, before or during the open, or
// when memory runs out.
QVIX_HANDLE CLogin::realPlay(std::uint32_t channel, QVIX_DataCallBack callback, QVIX_USER user,
                              std::uint32_t stream, std::uint32_t playType)
{
    std::uint32_t playKind = playKindOf(playType);
    CRealPlay* play = nullptr;
    {
        Orvane::Infra::CGuard streams(m_streamsLock);
        if (m_detached)
            return 0;
        // The table is keyed by stream alone, so plays of other channels or kinds can share a key;
        // all three values must match for reuse.
        auto range = m_livePlays.equal_range(stream);
        for (auto it = range.first; it != range.second && !play; ++it)
            if (it->second.playKind == playKind && it->second.channel == channel && it->second.play)
                play = it->second.play;
        if (!play) {
            {
                // m_callbackLock is taken inside m_streamsLock here; taking them the other way
                // round elsewhere could deadlock. The kind has to be stored before mediaServerInfo
                // makes its copy, or the new play would get the previous one.
                Orvane::Infra::CGuard g(m_callbackLock);
                m_serverInfo.connectType = static_cast<std::uint8_t>(playKind);
            }
            Orvane::Component::ServerInfo info = mediaServerInfo();
            // Play type 6 uses the fixed port 554, every other type the media port of the server
            // info.
            std::uint32_t port = playType == 6 ? 554 : info.mediaPort;
            play = new (std::nothrow)
                CRealPlay(this, channel, callback, user, stream, info, kRealStreamClass, port);
            if (!play)
                return 0;
            // The table's entry keeps the play until releaseStreams; the reference taken below
            // belongs to this call alone.
            m_livePlays.emplace(stream, LivePlay{playKind, channel, play});
        }
        // A logout meanwhile frees it only after the start.
        play->acquire();
    }
    play->setUser(user);
    play->setOptions(liveOptions(playType, bufferStrategy(), getCustomerInfo()));
    // Failures of live play reach the application as the disconnect notice.
    play->open();
    QVIX_HANDLE handle = 0;
    {
        // Listed only while the login has it, so no listed handle outlives it.
        Orvane::Infra::CGuard streams(m_streamsLock);
        // detach may have run during the open, so the flag is checked again; the handle then stays
        // 0 and is not listed.
        if (!m_detached) {
            handle = play->handle();
            realPlayList().add(handle);
        }
    }
    play->release();
    return handle;
}

// Levels 1, 4 and 5 select strategies 1, 0 and 2; any other level keeps the current one and sends
// it again. The choice is stored in the login, not in the play.
int CLogin::adjustFluency(CRealPlay* play, int level)
{
    if (!play)
        return 0;
    if (level == 1)
        m_bufferStrategy = 1;
    else if (level == 4)
        m_bufferStrategy = 0;
    else if (level == 5)
        m_bufferStrategy = 2;
    Json::Value options;
    options["setBufferStrategy"] = bufferStrategy();
    return play->setOptions(options) ? 1 : 0;
}

// Only prepares the object: unlike the downloads, it is returned without a start call here.
CPlayBackByFile* CLogin::playBackByRecordFile(const QVIX_RECORDFILE_INFO* recordFile,
                                              std::intptr_t unused, QVIX_PosCallBack posCallback,
                                              QVIX_USER posUser, QVIX_DataCallBack dataCallback,
                                              QVIX_USER dataUser)
{
    CPlayBackByFile* play =
        new (std::nothrow) CPlayBackByFile(this, recordFile, unused, kFileStreamClass, mediaServerInfo());
    if (!play)
        return nullptr;
    play->setOptions(playBackOptions(getCustomerInfo()));
    play->setDataCallback(dataCallback, dataUser);
    play->setPosCallback(posCallback, posUser);
    return play;
}

CPlayBackByTime* CLogin::playBackByTimeEx(std::uint32_t channel, const QVIX_TIME* startTime,
                                          const QVIX_TIME* endTime, const char* condition,
                                          std::intptr_t unused, QVIX_PosCallBack posCallback,
                                          QVIX_USER posUser, QVIX_DataCallBack dataCallback,
                                          QVIX_USER dataUser)
{
    CPlayBackByTime* play = new (std::nothrow) CPlayBackByTime(
        this, channel, startTime, endTime, condition, unused, kFileStreamClass, mediaServerInfo());
    if (!play)
        return nullptr;
    play->setOptions(playBackOptions(getCustomerInfo()));
    play->setDataCallback(dataCallback, dataUser);
    play->setPosCallback(posCallback, posUser);
    return play;
}

// A download starts at once; one that cannot start is no handle.
template <class TDownload, class TOptions>
static TDownload* startDownload(TDownload* download, const TOptions& options, const char* failText)
{
    download->setOptions(options);
    // Options and callbacks must be in place before this call. After a failed start the release
    // gives up the object, so the pointer must not be used again.
    if (download->start() == 0) {
        download->release();
        LUMA_LOG(Orvane::Infra::logLevelInfo, "%s", failText);
        return nullptr;
    }
    return download;
}

CDownloadByFile* CLogin::downloadByRecordFile(const QVIX_RECORDFILE_INFO* recordFile,
                                              const char* targetPath, QVIX_PosCallBack callback,
                                              QVIX_USER user)
{
    CDownloadByFile* download = new (std::nothrow)
        CDownloadByFile(this, recordFile, targetPath, kFileStreamClass, mediaServerInfo());
    if (!download)
        return nullptr;
    download->setPosCallback(callback, user);
    return startDownload(download, playBackOptions(getCustomerInfo()), "CLogin::downloadByRecordFile  P2P Failed\n");
}

CDownloadByTime* CLogin::downloadByTime(std::uint32_t channel, std::uint8_t recordType,
                                        const QVIX_TIME* startTime, const QVIX_TIME* endTime,
                                        const char* condition, const char* targetPath,
                                        QVIX_TimeDownloadPosCallBack callback, QVIX_USER user)
{
    CDownloadByTime* download = new (std::nothrow) CDownloadByTime(
        this, channel, recordType, startTime, endTime, condition, targetPath, kFileStreamClass,
        mediaServerInfo());
    if (!download)
        return nullptr;
    // Progress goes through the time-based callback here, unlike the download by file.
    download->setTimePosCallback(callback, user);
    return startDownload(download, playBackOptions(getCustomerInfo()), "CLogin::downloadByTime  P2P Failed\n");
}

// Sets the flag under the lock that realPlay checks it with, so no play can be added or listed
// afterwards. The table keeps its references; releaseStreams drops them.
void CLogin::detach()
{
    {
        Orvane::Infra::CGuard streams(m_streamsLock);
        m_detached = true;
        // Every listed copy of their handles goes, so no export reaches them.
        for (auto& entry : m_livePlays) {
            if (!entry.second.play)
                continue;
            // Each realPlay call that reuses a play adds the same handle again, so one removal
            // would not be enough.
            realPlayList().removeAll(entry.second.play->handle());
            entry.second.play->retire();
        }
    }
    // Playbacks and downloads outlive the login: they lose their link to it.
    CVideoHelp::releaseLogin(this);
    // Talks carry on without their login; they report to it no more.
    CTalkback::releaseLogin(this);
    CPictureSubscription::silenceLogin(this);
}

// The table is emptied under the lock but the plays are released outside it, so a last release
// does not run with m_streamsLock held. A second call finds nothing to release.
void CLogin::releaseStreams()
{
    std::multimap<std::uint32_t, LivePlay> plays;
    {
        Orvane::Infra::CGuard streams(m_streamsLock);
        plays.swap(m_livePlays);
    }
    for (auto& entry : plays)
        if (entry.second.play)
            entry.second.play->release();
}
