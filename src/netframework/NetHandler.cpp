/*
 * Passes a handler's registrations, timers and messages on to the reactor, or to a hook for the
 * file threads, and supplies default callbacks that answer -1. A state lock and an open or closed
 * magic guard each handler's life: RegisterSock and SetTimer hold the lock through the reactor
 * call, and Close flips the magic under it before anything is unregistered.
 */
#include "netframework/NetHandler.h"

#include "infra/Log.h"
#include "netframework/NetReactor.h"
#include "netframework/NetServiceHooks.h"
#include "netframework/Sock.h"

namespace Orvane {
namespace NetFramework {

CNetHandler::CNetHandler() : m_internal(new Internal)
{
    CNetReactor::OnHandlerCreated(this);
}

CNetHandler::~CNetHandler()
{
    // A handler destroyed while still open could leave reactor records pointing at freed memory.
    if (m_internal->magic.load() != Internal::MAGIC_CLOSED)
        Infra::assertionFailed("__m_magic == 0x8012", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    CNetReactor::OnHandlerDestroyed(this);
    delete m_internal;
}

int CNetHandler::handle_input(int)
{
    return -1;
}

int CNetHandler::handle_output(int)
{
    return -1;
}

int CNetHandler::handle_exception(int)
{
    return -1;
}

int CNetHandler::handle_input_timeout(int)
{
    return -1;
}

int CNetHandler::handle_output_timeout(int)
{
    return -1;
}

int CNetHandler::handle_exception_timeout(int)
{
    return -1;
}

// The negative answer destroys the timer, so a subclass that wants a periodic timer has to
// override this.
std::int64_t CNetHandler::handle_timeout(long)
{
    return -1;
}

int CNetHandler::handle_close(CNetHandler*)
{
    return -1;
}

int CNetHandler::handle_message(long, int, long)
{
    return -1;
}

void CNetHandler::Close()
{
    {
        // Registrations take the state lock too: once the magic is set, none
        // can add a record that the unregistration below would miss.
        Infra::CGuard g(m_internal->stateLock);
        // Of two threads closing at once only the first passes this test, so one close record is
        // queued.
        if (m_internal->magic.load() != Internal::MAGIC_OPEN)
            return;
        m_internal->magic.store(Internal::MAGIC_CLOSED);
    }
    // handle_close may run (and delete this handler) on a network thread as
    // soon as the close record is queued: nothing here touches the handler
    // after that.
    CNetReactor::Close(this);
}

long CNetHandler::GetID() const
{
    return m_internal->id;
}

int CNetHandler::RegisterSock(CSock& sock, int mask, int timeout)
{
    // Held until the record is in the table, so a concurrent Close either makes this call fail or
    // finds its record.
    Infra::CGuard g(m_internal->stateLock);
    if (m_internal->magic.load() != Internal::MAGIC_OPEN || sock.GetHandle() < 0)
        return -1;
    return CNetReactor::Register(this, sock.GetHandle(), mask, static_cast<std::int64_t>(timeout));
}

int CNetHandler::RemoveSockMask(CSock& sock, int mask)
{
    return CNetReactor::RemoveMask(sock.GetHandle(), mask);
}

int CNetHandler::RemoveSock(CSock& sock)
{
    // The handler goes along because only the owner's record may be removed; RemoveSockMask passes
    // no owner.
    return CNetReactor::Remove(this, sock.GetHandle());
}

long CNetHandler::SetTimer(std::int64_t timeout)
{
    Infra::CGuard g(m_internal->stateLock);
    if (m_internal->magic.load() != Internal::MAGIC_OPEN)
        return -1;
    return CNetReactor::SetTimer(this, timeout);
}

void CNetHandler::DestroyTimer(long id)
{
    CNetReactor::DestroyTimer(this, id);
}

int CNetHandler::Notify(long to, int type, long attach)
{
    return CNetReactor::Notify(this, to, type, attach);
}

int CNetHandler::NotifyFileThread(long to, int type, long attach)
{
    return Hooks::postFileMessage(m_internal->id, to, type, attach);
}

bool CNetHandler::DeliverMessage(long from, long to, int type, long attach)
{
    return CNetReactor::Deliver(from, to, type, attach);
}

} // namespace NetFramework
} // namespace Orvane
