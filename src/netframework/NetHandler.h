#ifndef ORVANE_NETFRAMEWORK_NETHANDLER_H
#define ORVANE_NETFRAMEWORK_NETHANDLER_H

#include <cstdint>

namespace Orvane {
namespace NetFramework {

class CSock;

// Base of every object the reactor calls back. A handler registers socket
// handles and timers, posts messages to other handlers by id, and is closed
// exactly once; handle_close follows on a network thread when none of its
// callbacks runs any more. A handler must be closed before it is destroyed.
//
// Callback results (slots handle_input .. handle_timeout): negative stops the
// time-out (a timer is destroyed), 0 re-arms it unchanged, positive is the
// next time-out in microseconds. Callbacks of one handle never overlap, but
// one handler's callbacks (several handles, timers, messages) may run on
// several network threads at once: subclasses guard their own state.
class CNetHandler
{
public:
    // Interest and state bits of a registration.
    enum
    {
        READ_MASK = 1,
        WRITE_MASK = 2,
        EXCEPT_MASK = 4,
        TIMEOUT_MASK = 8,
    };

    // Message types posted inside the network framework.
    enum
    {
        MSG_SOCKET_EXCEPTION = 2,   // a stream sender's socket failed (attach 0)
        MSG_SPACE_AVAILABLE = 4,    // send room available (attach = free bytes)
        MSG_RECEIVER_LEFT = 5,      // a media receiver left its receive handler
        MSG_RECEIVE_START = 10,     // a media receive handler's pacing tick
    };

    CNetHandler();
    // Checks that the handler was closed ("__m_magic == 0x8012").
    virtual ~CNetHandler();

    CNetHandler(const CNetHandler&) = delete;
    CNetHandler& operator=(const CNetHandler&) = delete;

    virtual int handle_input(int handle);
    virtual int handle_output(int handle);
    virtual int handle_exception(int handle);
    virtual int handle_input_timeout(int handle);
    virtual int handle_output_timeout(int handle);
    virtual int handle_exception_timeout(int handle);
    virtual std::int64_t handle_timeout(long id);
    // Called once after Close; a handler that deletes itself does it here.
    virtual int handle_close(CNetHandler* handler);
    virtual int handle_message(long from, int type, long attach);
    // Unregisters everything of this handler; a second call does nothing.
    virtual void Close();

    // The handler id (negative pseudo id).
    long GetID() const;

    // Registers the socket's handle with a mask of READ/WRITE/EXCEPT and a
    // time-out in microseconds (positive arms the *_timeout callbacks). A
    // second registration of the same handle ORs the masks. -1 for a closed
    // handler, a socket without handle, or no pool.
    int RegisterSock(CSock& sock, int mask, int timeout);
    // Clears mask bits of the handle's registration (whoever owns it); 0.
    int RemoveSockMask(CSock& sock, int mask);
    // Removes this handler's registration of the handle (the socket stays
    // open); -1 when it holds none. Remove before closing the socket.
    int RemoveSock(CSock& sock);
    // A reactor timer on this handler; handle_timeout(id) is called when it
    // is due. Returns the timer id (negative), -1 when refused.
    long SetTimer(std::int64_t timeout);
    // Ids of 0 and above are refused (logged).
    void DestroyTimer(long id);

    // Posts a message delivered on a network thread to the target's
    // handle_message(from = this id, type, attach). The count of queued
    // messages when others were queued, else the wake write's result (1);
    // -1 without a pool.
    int Notify(long to, int type, long attach);
    // Posts the same message for the file threads instead.
    int NotifyFileThread(long to, int type, long attach);

    // Delivers one message to the handler with id `to` on the calling thread
    // (the file threads use it): the handler is found in the handler map and
    // marked busy while its handle_message runs. false when no such handler.
    static bool DeliverMessage(long from, long to, int type, long attach);

    // The reactor's per-handler record (defined inside the framework).
    struct Internal;

private:
    Internal* m_internal;

    friend class CNetReactor;
};

} // namespace NetFramework
} // namespace Orvane

#endif
