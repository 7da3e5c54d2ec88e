#ifndef ORVANE_API_LOGIN_H
#define ORVANE_API_LOGIN_H

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include <json/value.h>

#include "api/SharedObject.h"
#include "component/ServerInfo.h"
#include "infra/Mutex.h"
#include "lumastrel/Lumastrel.h"

namespace Orvane {
namespace J7Adaptor {
class CJ7Server;
}
}
class CUpgrader;
class CPictureSubscription;
class CTalkback;
class CRealPlay;
class CPlayBackByFile;
class CPlayBackByTime;
class CDownloadByFile;
class CDownloadByTime;

// One login to one device, and the handle the application holds for it: the
// account and address, the connection description every component of the
// login is built from, the login-level callbacks and the customer
// information. Owns the RPC session and the firmware upgrader.
//
// Shared: the handle holds one reference and each export one of its own
// (checkLoginID), so a logout on another thread never frees the login under
// an export; the last release logs out (on the teardown thread when it comes
// from inside an application callback).
class CLogin : public CSharedObject
{
public:
    // Logs in; loggedIn() tells whether it worked, *error (when not null)
    // receives the login error number otherwise.
    CLogin(const char* address, std::uint16_t port, const char* userName, const char* password,
           std::uint8_t loginType, std::uint16_t mediaPort, int* error);

    bool loggedIn() const { return m_loggedIn; }
    QVIX_HANDLE handle() const { return reinterpret_cast<QVIX_HANDLE>(this); }
    static CLogin* fromHandle(QVIX_HANDLE handle) { return reinterpret_cast<CLogin*>(handle); }

    // The logout's first step, at once and without waiting: no callback of
    // the login or of its live plays starts from now on, and no live play
    // opens. The rest (the device logout, freeing the live plays) comes with
    // the last release.
    void detach();

    // Callbacks; the getters copy them under a small lock, so they may be
    // changed while media objects read them.
    void setDisconnectCallback(QVIX_DisconnectCallBack callback, QVIX_USER user);
    void setAutoReconnect(QVIX_ReconnectCallBack callback, QVIX_USER user);
    void setMessCallback(QVIX_MessCallBack callback, QVIX_USER user);
    void getDisconnectCallback(QVIX_DisconnectCallBack& callback, QVIX_USER& user);
    void getReconnectCallback(QVIX_ReconnectCallBack& callback, QVIX_USER& user);
    void getMessCallback(QVIX_MessCallBack& callback, QVIX_USER& user);

    // Parses the customer information (false for text that is not JSON);
    // "info"."rtspPort" becomes the media port when "info"."StreamEncrypted"
    // is true.
    bool SetCustomerInfo(const char* text);
    Json::Value getCustomerInfo();

    // Address, port, user name and password, for the HTTP clients.
    struct Account
    {
        std::string address;
        std::uint32_t port;
        std::string userName;
        std::string password;
    };
    void getAccount(Account& account);

    const char* address() const { return m_address; }
    const Orvane::Component::ServerInfo& serverInfo() const { return m_serverInfo; }
    std::uint32_t mediaPort();

    Orvane::J7Adaptor::CJ7Server* session() { return m_session; }
    CUpgrader* upgrader() { return m_upgrader; }
    Orvane::Infra::CMutex& serviceLock() { return m_serviceLock; }

    // Device services over RPC (LoginServices.cpp): one request each over
    // the session, under the service lock. Results as the exports document.
    bool syncRequest(const char* request, char* reply, std::uint32_t replySize);
    bool getBmpDataByJ7(const char* startTime, const char* endTime, int planId,
                        unsigned char* picture, std::uint32_t* width, std::uint32_t* height);
    int getBackupGainMap(int channel, char* buffer, int bufferSize, char* fileName,
                         int fileNameSize);
    int getNucRawData(int channel, int dataType, char* buffer, int bufferSize, int* width,
                      int* height);
    bool getHeatMapsDirectly(int channel, QVIX_DeviceDataCallBack proc, QVIX_USER user);
    bool temperCorrection(int manner, QVIX_DeviceDataCallBack proc, QVIX_USER user);

    // Face database and file transfer (LoginServices.cpp).
    int OperateFaceRecognitionDB(const QVIX_FACE_PERSON_INFO* person, void* result);
    int uploadFile(const char* localPath, const char* devicePath, const char* deviceFileName);
    int downloadFile(const char* deviceDirectory, const char* localPath,
                     const char* deviceFileName);

    // Event listening (LoginEvents.cpp). No event reaches the application
    // once stopListen began, also the rest of a notification being delivered.
    bool startListen();
    int stopListen();
    bool listening() const { return m_listening.load(); }

    // Picture subscriptions (PictureSubscription.cpp): a new subscription,
    // attached and registered as the login's last one, or null.
    CPictureSubscription* realLoadPicture(int channel, int needData, PictureEventCallback callback,
                                          QVIX_USER user);

    // Talk (Talkback.cpp): a new talk object, started; null when it cannot
    // be made or its start failed at once.
    CTalkback* startTalk(QVIX_AudioDataCallBack callback, QVIX_USER user);

    // Stream opening (LoginStreams.cpp). Each returns the new (or, for a
    // live play, reused) object, or null only when memory ran out or a
    // download could not start; a live play or playback whose source could
    // not be made is still returned and fails in its own operations. The
    // live play comes as its handle, listed here (0 once detached).
    QVIX_HANDLE realPlay(std::uint32_t channel, QVIX_DataCallBack callback, QVIX_USER user,
                        std::uint32_t stream, std::uint32_t playType);
    CPlayBackByFile* playBackByRecordFile(const QVIX_RECORDFILE_INFO* recordFile,
                                          std::intptr_t unused, QVIX_PosCallBack posCallback,
                                          QVIX_USER posUser, QVIX_DataCallBack dataCallback,
                                          QVIX_USER dataUser);
    CPlayBackByTime* playBackByTimeEx(std::uint32_t channel, const QVIX_TIME* startTime,
                                      const QVIX_TIME* endTime, const char* condition,
                                      std::intptr_t unused, QVIX_PosCallBack posCallback,
                                      QVIX_USER posUser, QVIX_DataCallBack dataCallback,
                                      QVIX_USER dataUser);
    CDownloadByFile* downloadByRecordFile(const QVIX_RECORDFILE_INFO* recordFile,
                                          const char* targetPath, QVIX_PosCallBack callback,
                                          QVIX_USER user);
    CDownloadByTime* downloadByTime(std::uint32_t channel, std::uint8_t recordType,
                                    const QVIX_TIME* startTime, const QVIX_TIME* endTime,
                                    const char* condition, const char* targetPath,
                                    QVIX_TimeDownloadPosCallBack callback, QVIX_USER user);

    // Fluency level 1, 4, 5 sets the buffer strategy 1 (fluency), 0
    // (default), 2 (real time); other levels keep it. The strategy goes to
    // the live play, and to every live play opened later. The live play's
    // option result, 0 for a null play.
    int adjustFluency(CRealPlay* play, int level);
    int bufferStrategy() const { return m_bufferStrategy.load(); }

    // The transport kind of a live play's play type (0 interleaved, 1 UDP,
    // 2 multicast, 3 interleaved on port 554).
    static std::uint32_t playKindOf(std::uint32_t playType);
    // The stream options of a live play and of a playback or download.
    static Json::Value liveOptions(std::uint32_t playType, int bufferStrategy,
                                   const Json::Value& customerInfo);
    static Json::Value playBackOptions(const Json::Value& customerInfo);

    std::uint32_t m_eventSid;
    int m_faceDbObject;
    int m_fileManagerObject;

private:
    // Stops the upgrader, logs out and closes the session.
    ~CLogin() override;

    char m_address[128];
    char m_userName[128];
    char m_password[128];
    Orvane::Component::ServerInfo m_serverInfo;
    // The address the media URLs carry: the login's address in numeric
    // form, resolved once at login (the URL reader takes no names).
    std::string m_mediaHost;

    Orvane::Infra::CMutex m_callbackLock;
    QVIX_DisconnectCallBack m_disconnectProc;
    QVIX_USER m_disconnectUser;
    QVIX_ReconnectCallBack m_reconnectProc;
    QVIX_USER m_reconnectUser;
    QVIX_MessCallBack m_messProc;
    QVIX_USER m_messUser;

    Orvane::J7Adaptor::CJ7Server* m_session;
    Orvane::Infra::CMutex m_serviceLock;
    CUpgrader* m_upgrader;
    bool m_loggedIn;
    Json::Value m_customerInfo;  // under m_callbackLock
    std::atomic<int> m_bufferStrategy;
    std::atomic<bool> m_listening;

    // Live plays by stream number; the login holds a reference to each and
    // drops it (every listed copy of their handles removed first) when it
    // goes. Under m_streamsLock, as is m_detached.
    struct LivePlay
    {
        std::uint32_t playKind;
        std::uint32_t channel;
        CRealPlay* play;
    };
    std::multimap<std::uint32_t, LivePlay> m_livePlays;
    Orvane::Infra::CMutex m_streamsLock;
    bool m_detached;
    // The description media sources are made from: the numeric media host
    // and the media port of the moment (which the customer information may
    // change).
    Orvane::Component::ServerInfo mediaServerInfo();
    // At destruction: drops the live plays.
    void releaseStreams();
};

#endif
