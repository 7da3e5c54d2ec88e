// Sessions ask the media adapter factory from several network threads at
// once; its registry is shared.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "component/ComponentHelper.h"
#include "streamapp/MediaAdapterFactory.h"

using namespace Orvane;
using namespace Orvane::StreamApp;

namespace {

// Four threads request adapters from the shared adapter factory at once, with a single component
// factory registered behind the name "IClientEncryptCreater". Creater supplies a new Adapter per
// call, and both delete themselves when given back, so they must live on the heap. The test counts
// the adapters received.
class Adapter : public StreamSvr::IMediaAdapter
{
public:
    int inputFrame(int, const StreamSvr::CMediaFrame&) override { return 0; }
    int outputFrame(int, StreamSvr::CMediaFrame&) override { return -1; }
    void release() override { delete this; }
};

class Creater : public IClientEncryptCreater
{
public:
    void destroy() override { delete this; }
    Infra::CVersion getVersion() override { return Infra::CVersion("Creater", 1, 0, 0, "", ""); }
    StreamSvr::IMediaAdapter* createMediaAdapter() override { return new Adapter; }
};

class Factory : public IClientEncryptCreater::IFactory
{
public:
    Component::ClassID getClassID() const override { return "Local"; }
    IClientEncryptCreater* create() override { return new Creater; }
};

} // namespace

TEST(MediaAdapterFactoryThreads, ConcurrentCreation)
{
    // Registered by address and living on the stack, so it has to stay registered until the last
    // thread is joined and be unregistered before the test returns.
    Factory factory;
    Component::Detail::CComponentHelper::registerFactory(&factory, "IClientEncryptCreater");
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                StreamSvr::IMediaAdapter* a = MediaAdapterFactory::instance()->createMediaAdapter("encrypt=1");
                if (a) {
                    ++made;
                    a->release();
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    Component::Detail::CComponentHelper::unregisterFactory(&factory, "IClientEncryptCreater");
    // 4 threads times 200 requests make 800; a null result is not counted, so even one failed
    // creation shows here.
    EXPECT_EQ(800, made.load());
}
