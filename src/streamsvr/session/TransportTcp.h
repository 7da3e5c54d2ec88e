#ifndef ORVANE_STREAMSVR_SESSION_TRANSPORTTCP_H
#define ORVANE_STREAMSVR_SESSION_TRANSPORTTCP_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "infra/Mutex.h"
#include "netframework/MediaStreamReceiver.h"
#include "streamsvr/session/Transport.h"

namespace Orvane {
namespace StreamSvr {

// A TCP or TLS connection cut by a stream separator into packets (to the
// data delegate with their channel) and RTSP messages (channel -1). Sends
// keep a command out of a half-written media packet: commands wait in a
// buffer until the packet's last part went out.
class CTransportTcp : public CTransport, public NetFramework::CMediaStreamReceiver
{
public:
    enum { cmdBufferLimit = 4096, blockedLimitMs = 30000, blockedWarnMs = 10000 };
    // Budget of a direct TLS send (Send_n): 10 ms, in microseconds.
    static const std::int64_t tlsIoBudgetUs = 10000;
    // Bytes one receive step reads at most: a peer sending faster than they
    // are cut keeps no receive thread from the other sessions it runs.
    enum { recvBudgetBytes = 256 * 1024 };

    typedef std::uint64_t (*ClockProc)();

    // Attaches a stream handle to a socket object of its own.
    CTransportTcp(int handle, bool ownsSock);
    // Shares a connected plain (kind 1) or TLS (kind 3) socket object.
    CTransportTcp(const Memory::TSharedPtr<NetFramework::CSock>& sock, bool ownsSock);

    void close() override;
    int setOption(int key, const void* value, int length) override;
    void startRecv() override;
    void stopRecv() override;
    int setStreamSeparator(IStreamSeparator* separator, bool owns) override;
    int sendDirect(const char* data, int length) override;
    int send(const char* data, int length, int mode) override;

    int handle_stream_input() override;
    int GetReceiveHandle() const override;
    int handle_close(NetFramework::CNetHandler* handler) override;

    // The millisecond clock of the blocked-send check (tests).
    void setClock(ClockProc clock) { m_clock = clock; }
    bool sendException() const;

private:
    ~CTransportTcp() override;
    void init();
    int write(const char* data, int length);
    // Writes the waiting command bytes once; the write's result.
    int writeCommands();
    int setBufferOption(int key, const void* value, int length);
    int receiveStep();
    void dropRetired();

    Memory::TSharedPtr<NetFramework::CSock> m_sock;
    bool m_from_handle;
    bool m_attached;
    int m_stream_type;
    // Send state, under m_send_mutex.
    mutable Infra::CMutex m_send_mutex;
    bool m_pending_packet;
    std::string m_cmd_buf;
    std::atomic<bool> m_send_exception;  // read by the receive path
    bool m_blocked;
    std::uint64_t m_blocked_since;
    ClockProc m_clock;
    // Receive state, under the transport mutex, which no procedure runs
    // under: a step holds it to read and cut, then calls the procedures
    // without it.
    bool m_exception;
    // Separators replaced from inside a procedure: the step still walks
    // their units, and deletes them as it ends.
    std::vector<IStreamSeparator*> m_retired;
    // A second stepper meanwhile leaves (the step is one call of m_steps).
    std::atomic<bool> m_stepping{false};
    // Options, set from any thread while receiving.
    std::atomic<int> m_recv_pause;
    std::atomic<bool> m_copy_optimizing;
};

}  // namespace StreamSvr
}  // namespace Orvane

#endif
