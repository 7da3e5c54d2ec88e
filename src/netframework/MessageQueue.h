#ifndef ORVANE_NETFRAMEWORK_MESSAGEQUEUE_H
#define ORVANE_NETFRAMEWORK_MESSAGEQUEUE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "infra/Mutex.h"

namespace Orvane {
namespace NetFramework {

// Messages {from, to, type, attach} posted between handlers, in one FIFO
// ring that grows and never shrinks. The message-event flag says that the
// event delivering them is queued or running; it changes under the same
// mutex as the ring, so a message posted while the last one is taken always
// finds the flag clear.
class CMessageQueue
{
public:
    struct Message
    {
        std::int32_t from;
        std::int32_t to;
        std::int32_t type;
        long attach;
    };

    CMessageQueue();
    // The count after the push; *claimed tells whether the message-event
    // flag was clear and is now set by this call (its caller then queues the
    // message event).
    std::size_t PushClaim(const Message& msg, bool* claimed);
    // The count before the pop (0 when empty, out then zeroed). The
    // message-event flag is cleared when it was the last message.
    std::size_t Pop(Message& out);
    // The number removed.
    std::size_t RemoveTo(std::int32_t to);
    void Clear();

private:
    std::size_t pushLocked(const Message& msg);

    Infra::CMutex m_mutex;
    std::vector<Message> m_ring;
    std::size_t m_head;
    std::size_t m_count;
    bool m_eventFlag;
};

} // namespace NetFramework
} // namespace Orvane

#endif
