#ifndef ORVANE_NETAUTOADAPTOR_NAAMANAGERIMP_H
#define ORVANE_NETAUTOADAPTOR_NAAMANAGERIMP_H

#include <cstdint>
#include <map>

#include "infra/Mutex.h"
#include "netautoadaptor/ArrayItem.h"
#include "netautoadaptor/NAATypes.h"

namespace Orvane {
namespace NetAutoAdaptor {

class CNAAPolicyImp;

// Registry of the policies of the process: defaults for new policies, one
// byte budget shared among the groups (by channel and stream type), and
// per-group operations for the console.
class CNAAManagerImp
{
public:
    // Null once the manager was destroyed at unload: policies that outlive
    // it then join and leave nothing.
    static CNAAManagerImp* instance();

    // poolSize: the packet pool's bytes; a third of it is the budget,
    // 64 MB when it is 0.
    explicit CNAAManagerImp(std::uint32_t poolSize);
    ~CNAAManagerImp();

    CNAAManagerImp(const CNAAManagerImp&) = delete;
    CNAAManagerImp& operator=(const CNAAManagerImp&) = delete;

    int defaultBufferStrategy() const { return m_defaultStrategy; }
    const NAAConfig& defaultConfig() const { return m_defaultConfig; }
    std::uint32_t totalBudget() const { return m_total; }
    std::uint32_t groupBudget();

    int join(CNAAPolicyImp* policy);
    int leave(CNAAPolicyImp* policy);

    int setBufferStrategy(int channel, int stream, int strategy);
    int setAlgorithm(int channel, int stream, int alg, int enable, std::uint32_t param);
    int config(int channel, int stream, const NAAConfig& config);
    int dump(int channel, int stream);
    // Every policy of every group, in key order.
    void dumpAll();
    void setLogLevel(std::uint32_t mask);

    static std::uint64_t groupKey(const UserInfo& identity);

private:
    typedef TItemArray<CNAAPolicyImp, 0> Group;
    typedef std::map<std::uint64_t, Group*> GroupMap;

    int shareOut();
    Group* findGroup(int channel, int stream);

    int m_defaultStrategy;
    NAAConfig m_defaultConfig;
    std::uint32_t m_total;
    std::uint32_t m_groupBudget;
    GroupMap m_groups;
    Infra::CMutex m_mutex;
};

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
