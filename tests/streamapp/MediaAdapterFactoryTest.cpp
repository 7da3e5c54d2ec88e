// The media adapter factory finds its creator through the component
// framework: absent in this library, present when a test registers one.
#include <gtest/gtest.h>

#include "support/ObjDriver.h"
#include "component/ComponentHelper.h"
#include "streamapp/MediaAdapterFactory.h"

using namespace Orvane;
using namespace Orvane::StreamApp;

namespace {

const char kLookupFailed[] = "Component::createComponentObject<IClientEncryptCreater> fail!";

class FakeAdapter : public StreamSvr::IMediaAdapter
{
public:
    int inputFrame(int, const StreamSvr::CMediaFrame&) override { return 0; }
    int outputFrame(int, StreamSvr::CMediaFrame&) override { return -1; }
    void release() override { delete this; }
};

int g_creaters = 0;

class FakeCreater : public IClientEncryptCreater
{
public:
    FakeCreater() { ++g_creaters; }
    ~FakeCreater() override { --g_creaters; }
    void destroy() override { delete this; }
    Infra::CVersion getVersion() override { return Infra::CVersion("FakeCreater", 1, 0, 0, "", ""); }
    StreamSvr::IMediaAdapter* createMediaAdapter() override { return new FakeAdapter; }
};

class FakeFactory : public IClientEncryptCreater::IFactory
{
public:
    Component::ClassID getClassID() const override { return "Local"; }
    IClientEncryptCreater* create() override { return new FakeCreater; }
};

} // namespace

TEST(MediaAdapterFactoryTest, NoCreatorNoAdapter)
{
    std::string log = LumaTest::captureStderr([] { EXPECT_EQ(nullptr, MediaAdapterFactory::instance()->createMediaAdapter("encrypt=1")); });
    EXPECT_NE(std::string::npos, log.find(kLookupFailed)) << log;
    EXPECT_NE(std::string::npos, log.find("INFO")) << log;
    for (const char* options : {"", "encrypt=0", "encrypt=2"}) {
        log = LumaTest::captureStderr([&] { EXPECT_EQ(nullptr, MediaAdapterFactory::instance()->createMediaAdapter(options)); });
        EXPECT_EQ("", log) << options;
    }
}

TEST(MediaAdapterFactoryTest, RegisteredCreatorMakesTheAdapter)
{
    FakeFactory factory;
    ASSERT_TRUE(Component::Detail::CComponentHelper::registerFactory(&factory, "IClientEncryptCreater"));
    StreamSvr::IMediaAdapter* a = MediaAdapterFactory::instance()->createMediaAdapter("stream=1&encrypt=1");
    StreamSvr::IMediaAdapter* b = MediaAdapterFactory::instance()->createMediaAdapter("encrypt=1");
    Component::Detail::CComponentHelper::unregisterFactory(&factory, "IClientEncryptCreater");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    EXPECT_NE(nullptr, dynamic_cast<FakeAdapter*>(a));
    // The creator was released after each call.
    EXPECT_EQ(0, g_creaters);
    a->release();
    b->release();
    EXPECT_EQ(nullptr, MediaAdapterFactory::instance()->createMediaAdapter("encrypt=1"));
}
