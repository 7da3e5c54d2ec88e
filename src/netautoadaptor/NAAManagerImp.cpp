/*
 * Divides one byte budget evenly among groups of policies that share a channel and stream type. A
 * policy enters through join and goes through leave; when a group appears or vanishes, shareOut
 * recomputes the share and passes it to the policies. The remaining operations look a group up and
 * forward a setting or a dump to its members. One mutex covers the group map and stays held during
 * calls into policies, so a policy must not call the manager while holding a lock those calls
 * need.
 */
#include "netautoadaptor/NAAManagerImp.h"

#include <atomic>

#include "memory/Packet.h"
#include "netautoadaptor/ConsoEmployer.h"
#include "netautoadaptor/NAALog.h"
#include "netautoadaptor/NAAPolicyImp.h"

namespace Orvane {
namespace NetAutoAdaptor {

namespace {
const std::uint32_t kFallbackBudget = 64u * 1024 * 1024;

// Constant-initialised, so it is still readable after the manager went.
std::atomic<bool> s_managerGone(false);

struct ManagerHolder
{
    CNAAManagerImp manager;
    ManagerHolder() : manager(static_cast<std::uint32_t>(Memory::CPacketManager::instance()->getBufferSize())) {}
    // The body runs before the member is destroyed, so instance() already returns null while the
    // manager is being torn down.
    ~ManagerHolder() { s_managerGone.store(true); }
};
} // namespace

CNAAManagerImp* CNAAManagerImp::instance()
{
    if (s_managerGone.load())
        return nullptr;
    static ManagerHolder holder;
    return &holder.manager;
}

CNAAManagerImp::CNAAManagerImp(std::uint32_t poolSize)
    : m_defaultStrategy(0), m_defaultConfig(defaultNAAConfig()), m_total(poolSize / 3), m_groupBudget(0)
{
    // Tests the third, not the pool size, so pools of 0, 1 and 2 bytes all take the fallback.
    if (m_total == 0) {
        NAA_LOG(4, "obj:%p Buffer too small:%u, adjust to %u.\n", (const void*)this, m_total, kFallbackBudget);
        m_total = kFallbackBudget;
    }
    m_groupBudget = m_total;
    NAA_LOG(4, "obj:%p Buffer size:%u\n", (const void*)this, m_total);
    // On the path through instance() the static holder is still under construction here, so
    // registerCmd must not call instance() again.
    if (CConsoEmployer* employer = CConsoEmployer::instance())
        employer->registerCmd();
}

CNAAManagerImp::~CNAAManagerImp()
{
    {
        // The guard's scope ends before unregisterCmd, so the console is not called with the mutex
        // held.
        Infra::CGuard guard(m_mutex);
        for (GroupMap::iterator it = m_groups.begin(); it != m_groups.end(); ++it)
            delete it->second;
        m_groups.clear();
    }
    if (CConsoEmployer* employer = CConsoEmployer::instance())
        employer->unregisterCmd();
}

// Channel in the upper 32 bits, stream type below: channel 2 with stream 1 gives 0x200000001. For
// non-negative values the map therefore runs by channel, then by stream.
std::uint64_t CNAAManagerImp::groupKey(const UserInfo& identity)
{
    return (std::uint64_t(std::uint32_t(identity.channelId)) << 32)
        | std::uint64_t(std::int64_t(identity.streamType));
}

std::uint32_t CNAAManagerImp::groupBudget()
{
    Infra::CGuard guard(m_mutex);
    return m_groupBudget;
}

// The group key of a policy; false (with the error line) for none.
static bool policyKey(CNAAPolicyImp* policy, std::uint64_t& key)
{
    if (policy == nullptr) {
        NAA_LOG(2, "%s field.\n", "policy != NULL");
        return false;
    }
    UserInfo identity;
    policy->getIdentity(&identity);
    key = CNAAManagerImp::groupKey(identity);
    return true;
}

// Joining an existing group leaves the number of groups unchanged, so only the newcomer needs the
// budget; a new group changes the share of all.
int CNAAManagerImp::join(CNAAPolicyImp* policy)
{
    std::uint64_t key;
    if (!policyKey(policy, key))
        return -1;
    Infra::CGuard guard(m_mutex);
    GroupMap::iterator it = m_groups.find(key);
    if (it != m_groups.end()) {
        policy->adjustBufferSize(m_groupBudget);
        it->second->append(policy);
        return 0;
    }
    Group* group = new Group;
    group->append(policy);
    if (!m_groups.insert(GroupMap::value_type(key, group)).second) {
        delete group;
        return -1;
    }
    shareOut();
    return 0;
}

// The key is computed again from the policy's identity, which must still be the one it joined
// with, or its group is not found. The last member to leave takes the group away and raises the
// share of the others.
int CNAAManagerImp::leave(CNAAPolicyImp* policy)
{
    std::uint64_t key;
    if (!policyKey(policy, key))
        return -1;
    Infra::CGuard guard(m_mutex);
    GroupMap::iterator it = m_groups.find(key);
    if (it == m_groups.end())
        return -1;
    it->second->remove(policy);
    if (it->second->empty()) {
        delete it->second;
        m_groups.erase(it);
        shareOut();
    }
    return 0;
}

// The caller holds the mutex. Each policy gets the whole group share, not a part of it: 60 MB over
// three groups gives 20 MB to both members of a pair. The -1 says that there was no group to
// inform.
int CNAAManagerImp::shareOut()
{
    if (m_groups.empty()) {
        m_groupBudget = m_total;
        return -1;
    }
    m_groupBudget = m_total / static_cast<std::uint32_t>(m_groups.size());
    for (GroupMap::iterator it = m_groups.begin(); it != m_groups.end(); ++it)
        for (CNAAPolicyImp* policy : *it->second)
            policy->adjustBufferSize(m_groupBudget);
    return 0;
}

// The caller must hold the mutex for as long as it uses the result, because leave may delete the
// group.
CNAAManagerImp::Group* CNAAManagerImp::findGroup(int channel, int stream)
{
    UserInfo identity = UserInfo();
    identity.channelId = channel;
    identity.streamType = stream;
    GroupMap::iterator it = m_groups.find(groupKey(identity));
    return it == m_groups.end() ? nullptr : it->second;
}

// A 0 says that the group was found, not that its policies accepted the value; the same goes for
// setAlgorithm and config.
int CNAAManagerImp::setBufferStrategy(int channel, int stream, int strategy)
{
    Infra::CGuard guard(m_mutex);
    Group* group = findGroup(channel, stream);
    if (group == nullptr)
        return -1;
    for (CNAAPolicyImp* policy : *group)
        policy->setBufferStrategy(strategy);
    return 0;
}

int CNAAManagerImp::setAlgorithm(int channel, int stream, int alg, int enable, std::uint32_t param)
{
    Infra::CGuard guard(m_mutex);
    Group* group = findGroup(channel, stream);
    if (group == nullptr)
        return -1;
    // Passed as an address with its size in bytes, 4 for the 32-bit parameter.
    for (CNAAPolicyImp* policy : *group)
        policy->setAlgorithm(alg, enable, &param, 4);
    return 0;
}

int CNAAManagerImp::config(int channel, int stream, const NAAConfig& config)
{
    Infra::CGuard guard(m_mutex);
    Group* group = findGroup(channel, stream);
    if (group == nullptr)
        return -1;
    for (CNAAPolicyImp* policy : *group)
        policy->config(config);
    return 0;
}

int CNAAManagerImp::dump(int channel, int stream)
{
    // Either value below zero selects all groups. This comes before the guard because dumpAll
    // takes the mutex itself.
    if (channel < 0 || stream < 0) {
        dumpAll();
        return 0;
    }
    Infra::CGuard guard(m_mutex);
    Group* group = findGroup(channel, stream);
    if (group == nullptr)
        return -1;
    for (CNAAPolicyImp* policy : *group)
        policy->dump(0);
    return 0;
}

void CNAAManagerImp::dumpAll()
{
    Infra::CGuard guard(m_mutex);
    for (GroupMap::iterator it = m_groups.begin(); it != m_groups.end(); ++it)
        for (CNAAPolicyImp* policy : *it->second)
            policy->dump(0);
}

void CNAAManagerImp::setLogLevel(std::uint32_t mask)
{
    setLogMask(mask);
    // NAA_LOG does not consult the mask, so this line is issued even when the new mask is 0.
    NAA_LOG(4, "obj:%p level:%#x\n", (const void*)this, mask);
}

} // namespace NetAutoAdaptor
} // namespace Orvane
