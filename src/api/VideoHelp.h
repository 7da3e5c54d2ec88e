#ifndef ORVANE_API_VIDEOHELP_H
#define ORVANE_API_VIDEOHELP_H

#include <atomic>
#include <cstdint>

#include "api/SharedObject.h"
#include "lumastrel/Lumastrel.h"

class CLogin;

// Base of the live play and the playbacks: the byte counter that the flux
// export reads, the playback's progress fields, and the link to the login
// whose callbacks carry the disconnect and reconnect notices.
//
// The link: a playback outlives QVIX_Logout, so every object registers with
// its login, and the login's destruction clears the link under the registry
// lock (releaseLogin). The notices read the login's callbacks and address
// under that lock and call the application outside it, so no notice reaches
// through a freed login and none holds the lock while the application runs.
class CVideoHelp : public CSharedObject
{
public:
    // Bytes of frame bodies since the previous query; restarts the count.
    virtual std::uint32_t getFlux();

    QVIX_HANDLE handle() const { return reinterpret_cast<QVIX_HANDLE>(this); }
    // The object behind a listed handle of the live-play or playback list.
    static CVideoHelp* fromHandle(QVIX_HANDLE handle) { return reinterpret_cast<CVideoHelp*>(handle); }

    // The login's part at its destruction: every object of it loses its
    // link (their notices go nowhere from now on).
    static void releaseLogin(CLogin* login);
    // Whether the object still has its login (for tests and the destructor
    // order checks).
    bool hasLogin() const;

protected:
    explicit CVideoHelp(CLogin* login);
    ~CVideoHelp() override;

    void addFlux(std::uint32_t bytes) { m_flux.fetch_add(bytes, std::memory_order_relaxed); }
    // The login's disconnect notice (reason 1: authorisation refused) and
    // reconnect notice; nothing when the login is gone or the delegate empty.
    void notifyDisconnect(int reason);
    void notifyReconnect();

    std::atomic<std::uint32_t> m_flux;
    double m_progressTime;
    std::uint32_t m_progressCount;
    std::uint32_t m_progressTotal;

private:
    CVideoHelp(const CVideoHelp&) = delete;
    CVideoHelp& operator=(const CVideoHelp&) = delete;

    CLogin* m_login;  // under the registry lock
};

#endif
