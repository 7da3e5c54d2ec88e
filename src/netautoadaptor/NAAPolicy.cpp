/*
 * Builds the adaptive send queues and holds the fallbacks behind their interface.
 * INAAPolicy::create makes a CNAAPolicyImp, configures it from the manager's defaults or the
 * built-in ones, and joins it to the manager before wrapping it in a shared pointer.
 * checkNAAConfig is the gate a configuration passes before a policy takes it over. Interface
 * operations without an override fail through notSupported.
 */
#include "netautoadaptor/NAAPolicy.h"

#include <new>

#include "infra/LastError.h"
#include "netautoadaptor/NAALog.h"
#include "netautoadaptor/NAAManagerImp.h"
#include "netautoadaptor/NAAPolicyImp.h"

namespace Orvane {
namespace NetAutoAdaptor {

bool notSupported()
{
    Infra::setLastError(0x10030010);
    return false;
}

NAAConfig defaultNAAConfig()
{
    // Value initialisation zeroes rolePad and reserved as well. With only naaDropFrame set, the
    // default builds no encoder adjuster, and maxDataLength 0 leaves the capacity to the manager.
    NAAConfig config = NAAConfig();
    config.flags = naaDropFrame;
    config.maxQueueDelay = 8000;
    config.maxDataLength = 0;
    config.threshold = 2000;
    config.statSlot = 2000;
    config.resumeSlot = 20000;
    config.role = 0;
    return config;
}

bool checkNAAConfig(const NAAConfig& config)
{
    // The signs matter because computeThresholds casts both delays to unsigned. Threshold 2000,
    // maxQueueDelay 8000 and statSlot 2000 pass; with maxQueueDelay 2000 the check fails, as it
    // must exceed the threshold.
    if (!(config.threshold > 0 && config.maxQueueDelay > config.threshold && config.statSlot >= 1000)) {
        NAA_LOG(3, "Unbefitting param,maxQueueDelay:%d threshold:%d, statSlot%d\n", config.maxQueueDelay,
                config.threshold, config.statSlot);
        return false;
    }
    // Either encoder bit brings this check in: resumeSlot 5000 with maxQueueDelay 8000 fails for
    // flags 0x108 but is accepted for 0x100.
    if ((config.flags & naaAdjustEncoder) != 0 && config.resumeSlot < config.maxQueueDelay) {
        NAA_LOG(3, "Unbefitting param,resumeSlot:%d maxQueueDelay:%d\n", config.resumeSlot, config.maxQueueDelay);
        return false;
    }
    return true;
}

IEncodeConfig::~IEncodeConfig() {}
// These return -1 without setting the last error, unlike the INAAPolicy bodies below.
int IEncodeConfig::operation1() { return -1; }
int IEncodeConfig::operation2() { return -1; }
int IEncodeConfig::operation3() { return -1; }
int IEncodeConfig::operation4() { return -1; }

INAAPolicy::ILockHelper::~ILockHelper() {}

// The reverse of a usual guard: the mutex is already held when the sync procedure gets the helper,
// so it unlocks first and has to lock again before it returns.
int CLockHelper::unlock()
{
    m_mutex->leave();
    return 0;
}

int CLockHelper::lock()
{
    m_mutex->enter();
    return 0;
}

NAAPolicyPtr INAAPolicy::create(const UserInfo& identity)
{
    CNAAPolicyImp* policy = new (std::nothrow) CNAAPolicyImp(identity);
    if (policy == nullptr)
        return NAAPolicyPtr();
    CNAAManagerImp* manager = CNAAManagerImp::instance();
    NAAConfig config = manager ? manager->defaultConfig() : defaultNAAConfig();
    // A failure is only logged; the policy then keeps the defaults that its constructor put in
    // m_config.
    if (policy->config(config) != 0)
        NAA_LOG(2, "config failed.\n");
    // Joining comes after config because adjustBufferSize reads m_config.maxDataLength to decide
    // whether the manager's share applies.
    if (manager)
        manager->join(policy);
    try {
        return NAAPolicyPtr(policy);
    } catch (const std::bad_alloc&) {
        return NAAPolicyPtr();  // the holder deleted the policy, which left the manager
    }
}

NAAPolicyPtr INAAPolicy::create(const UserInfo& identity, const Memory::TSharedPtr<IEncodeConfig>&)
{
    // The encoder configuration is ignored, so both overloads give the same kind of policy.
    return create(identity);
}

INAAPolicy::~INAAPolicy() {}

int INAAPolicy::config(const NAAConfig&) { notSupported(); return -1; }
int INAAPolicy::pushFrame(MediaFramePtr&) { notSupported(); return -1; }
int INAAPolicy::popFrame(MediaFramePtr&) { notSupported(); return -1; }
int INAAPolicy::getFrame(MediaFramePtr&) { notSupported(); return -1; }
void INAAPolicy::setPopProc(PopProc) { notSupported(); }
int INAAPolicy::frameSize(int) { notSupported(); return -1; }
int INAAPolicy::dataLength(int) { notSupported(); return -1; }
// Zero is also a normal delay, so a caller can tell this failure apart only by the last error.
std::uint64_t INAAPolicy::frameDelay() { notSupported(); return 0; }
void INAAPolicy::reset() { notSupported(); }
void INAAPolicy::ignoredOperation(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { notSupported(); }
void INAAPolicy::setAttribute(std::uint32_t) { notSupported(); }
std::uint32_t INAAPolicy::getAttribute() { notSupported(); return 0; }
void INAAPolicy::setShieldLevel(int) { notSupported(); }
void INAAPolicy::dump(int) { notSupported(); }
int INAAPolicy::setAlgorithm(int, int, const void*, int) { notSupported(); return -1; }
void INAAPolicy::enableAlgorithm(int) { notSupported(); }
void INAAPolicy::getRates(std::uint32_t*, std::uint32_t*) { notSupported(); }
void INAAPolicy::getIdentity(UserInfo*) { notSupported(); }
void INAAPolicy::getConfig(NAAConfig*) { notSupported(); }
int INAAPolicy::getFps() { notSupported(); return -1; }
int INAAPolicy::setSyncProc(const SyncProc&) { notSupported(); return -1; }
int INAAPolicy::setBufferStrategy(int) { notSupported(); return -1; }
int INAAPolicy::setNetInfoProc(const NetInfoProc&, bool) { notSupported(); return -1; }

// CNAAPolicyImp overrides none of the reserved operations, so calls on a created policy end here.
bool INAAPolicy::reserved1() { return notSupported(); }
bool INAAPolicy::reserved2() { return notSupported(); }
bool INAAPolicy::reserved3() { return notSupported(); }
bool INAAPolicy::reserved4() { return notSupported(); }
bool INAAPolicy::reserved5() { return notSupported(); }
bool INAAPolicy::reserved6() { return notSupported(); }
bool INAAPolicy::reserved7() { return notSupported(); }
bool INAAPolicy::reserved8() { return notSupported(); }
bool INAAPolicy::reserved9() { return notSupported(); }
bool INAAPolicy::reserved10() { return notSupported(); }
bool INAAPolicy::reserved11() { return notSupported(); }
bool INAAPolicy::reserved12() { return notSupported(); }
bool INAAPolicy::reserved13() { return notSupported(); }
bool INAAPolicy::reserved14() { return notSupported(); }
bool INAAPolicy::reserved15() { return notSupported(); }
bool INAAPolicy::reserved16() { return notSupported(); }

} // namespace NetAutoAdaptor
} // namespace Orvane
