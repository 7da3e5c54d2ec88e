#ifndef ORVANE_STREAMAPP_HTTPTALKBACKCLIENTSESSION_H
#define ORVANE_STREAMAPP_HTTPTALKBACKCLIENTSESSION_H

#include <atomic>
#include <mutex>
#include <string>

#include "infra/CallGate.h"
#include "memory/SharedPtr.h"
#include "netframework/NetHandler.h"
#include "netframework/Sock.h"
#include "streamapp/RtspClientAuth.h"
#include "streamapp/Talkback.h"
#include "streamsvr/format/MediaFrame.h"

namespace Orvane {
namespace StreamSvr {
class CTransportChannelInterleave;
}
namespace StreamApp {

// The HTTP talkback client: one "POST /videotalk" connection (TCP or TLS)
// to the device. Once the device answered "200 OK" the application's audio
// goes out in '$' blocks on channel 0 while the device's blocks come back
// on the same connection to the data proc. A broken talk (refused or
// timed-out connect, a connection failure, 403, credentials refused twice)
// is reported once, as an empty frame.
//
// The owner calls setAuth, attachDataProc, start, then sendData, then stop
// and release, one at a time. After stop no data proc call is in progress
// or will start (except the one stop is called from).
class CHttpTalkbackClientSession : public ITalkback, public NetFramework::CNetHandler
{
public:
    class CFactory : public ITalkback::IFactory
    {
    public:
        CFactory();
        ~CFactory() override;
        Component::ClassID getClassID() const override { return "Local"; }
        ITalkback* create() override;
    };

    CHttpTalkbackClientSession();

    bool stop() override;
    bool start(const char* address, int port, int sockType) override;
    bool attachDataProc(DataProc proc) override;
    bool sendData(const char* data, int length) override;
    bool setAuth(const char* userName, const char* password) override;

    void destroy() override;
    Infra::CVersion getVersion() override;

    int handle_output(int handle) override;
    int handle_exception(int handle) override;
    int handle_output_timeout(int handle) override;
    int handle_close(CNetHandler* handler) override;

    // The request as it goes out: with an Authorization header once a 401
    // was answered. Empty when no frame could be had.
    std::string buildRequest();

private:
    ~CHttpTalkbackClientSession() override;

    void bindChannel(const Memory::TSharedPtr<NetFramework::CSock>& sock);
    int sendRequest();
    void onCommand(StreamSvr::CMediaFrame& frame);
    void onMedia(int channel, StreamSvr::CMediaFrame& frame);
    void on_exception(int error);
    // The TCP connect failed or timed out: out of the reactor, and reported.
    int connectFailed(int handle);
    // Stops receiving on the channel, once.
    void stopChannel();
    // Calls the data proc with the frame; an empty frame at most once.
    void deliver(const Stream::CMediaFrame& frame);
    // Logs why the talk with this device failed: a warning the first time,
    // at debug while each restart fails the same way; the talk's acceptance
    // clears it.
    void failed(const std::string& why);
    void accepted();

    std::atomic<StreamSvr::CTransportChannelInterleave*> m_channel;
    std::atomic<bool> m_channelStopped;
    Memory::TSharedPtr<NetFramework::CSock> m_sock;
    std::atomic<int> m_sockHandle;  // the TCP socket's handle while it connects, else -1

    // Guards the proc, m_started and m_stopped.
    std::mutex m_mutex;
    DataProc m_proc;
    Infra::CCallGate m_deliveries;  // calls of the proc in progress
    bool m_started;
    bool m_stopped;
    std::atomic<bool> m_broken;

    // Guards the request state (network threads and the TLS start).
    std::mutex m_requestMutex;
    RtspClientAuth m_auth;
    int m_authTimes;
    std::string m_challenge;
    std::string m_peer;  // "address:port", for the failure's line
};

}  // namespace StreamApp
}  // namespace Orvane

#endif
