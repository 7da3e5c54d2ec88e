// The stream-source components: registration, the keyed sharing of live
// sources, the live source against the test device (one session for every
// player, failures as one empty frame, options), and the RTSP client's
// bounded stop.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <json/reader.h>

#include "support/CommonTestSupport.h"
#include "support/TimeZoneScope.h"
#include "support/RtspSessionTestSupport.h"
#include "support/StreamSourceTestSupport.h"
#include "component/ComponentHelper.h"
#include "rtspsim/RtspSim.h"
#include "infra/LastError.h"
#include "streamapp/RtspClient.h"
#include "streamapp/RtspClientSessionImpl.h"
#include "streamapp/RtspRealStream.h"
#include "streamapp/StreamSource.h"
#include "streamsvr/format/StreamParseCreater.h"

using namespace Orvane;
using namespace Orvane::StreamApp;
using SessionTest::StreamLogCapture;
using SourceTest::Device;
using SourceTest::Player;

namespace {

const int kWait = 8000;

std::vector<std::string> methodsOf(const RtspSim::Server& sim)
{
    std::vector<std::string> out;
    for (const RtspSim::Request& r : sim.requests())
        out.push_back(r.method);
    return out;
}

class LiveSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pool.ok);
        // As QVIX_Init: the media sessions need the parse creater.
        initStreamAppRtspStreamSourceComponent();
        StreamSvr::initStreamSvrParseCreaterComponent();
        sim.setSdp(SessionTest::sdp(true));
        ASSERT_TRUE(sim.start());
        device.mediaPort = sim.port();
    }
    void TearDown() override
    {
        for (Stream::IStreamSource* s : sources)
            s->release();
    }
    CRtspRealStream* open(const Device& d)
    {
        Stream::IStreamSource* s = SourceTest::openLive(d);
        if (s)
            sources.push_back(s);
        return dynamic_cast<CRtspRealStream*>(s);
    }

    StreamLogCapture log;
    SessionTest::NetPool pool;
    RtspSim::Server sim;
    Device device;
    std::vector<Stream::IStreamSource*> sources;
};

}  // namespace

TEST(StreamSourceRegistration, RegistersOnceAndLaterCallsOnlyLog)
{
    initStreamAppRtspStreamSourceComponent();
    StreamLogCapture log;
    initStreamAppRtspStreamSourceComponent();
    initStreamAppRtspStreamSourceComponent();
    EXPECT_EQ(log.occurrences("[StreamAppComponent] initStreamAppRtspStreamSourceComponent \n"), 2);
    EXPECT_EQ(log.occurrences("real stream factory"), 0);

    for (const char* classId : {"Rtsp.MediaRealStream", "Rtsp.MediaFileStream"}) {
        Component::IFactoryUnknown* f =
            Component::Detail::CComponentHelper::getComponentFactory("StreamSource", classId);
        Stream::IStreamSource::IFactory* typed = dynamic_cast<Stream::IStreamSource::IFactory*>(f);
        ASSERT_NE(typed, nullptr) << classId;
        EXPECT_STREQ(typed->getClassID(), classId);
    }
    EXPECT_NE(Component::Detail::CComponentHelper::getComponentFactory("Client", "Rtsp"), nullptr);
    // The live factory makes no file sources and the file factory no live ones.
    Component::IClient* client = nullptr;
    Device d;
    Stream::IStreamSource::IFactory* file = SourceTest::factoryFor("Rtsp.MediaFileStream", d, client);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->instance(0, 0, "Private3"), nullptr);
    Component::Detail::releaseObject(Component::Detail::clientUnknown(client));
}

TEST(StreamSourceRegistration, OneLiveSourcePerUrlAndLogin)
{
    SessionTest::NetPool pool;
    initStreamAppRtspStreamSourceComponent();
    Device a;
    a.mediaPort = 8554;
    Stream::IStreamSource* first = SourceTest::openLive(a, 1, 0);
    Stream::IStreamSource* again = SourceTest::openLive(a, 1, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, again);
    Device other = a;
    other.password = "other";
    Stream::IStreamSource* second = SourceTest::openLive(other, 1, 0);
    Stream::IStreamSource* extra = SourceTest::openLive(a, 1, 1);
    EXPECT_NE(second, first);
    EXPECT_NE(extra, first);
    CRtspRealStream* live = dynamic_cast<CRtspRealStream*>(first);
    ASSERT_NE(live, nullptr);
    // The media port, not the RPC port, and the channel written 1-based.
    EXPECT_EQ(live->getKey().url, "rtsp://127.0.0.1:8554/cam/realmonitor?channel=2&subtype=0&proto=Private3");
    EXPECT_EQ(live->getKey().user, "admin");
    EXPECT_EQ(live->getKey().password, "admin");
    EXPECT_STREQ(first->getVersion().name, "Rtsp.MediaRealStream");
    // The last release takes the source out of the table: a new one follows.
    first->release();
    again->release();
    Stream::IStreamSource* fresh = SourceTest::openLive(a, 1, 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Component::getRefCount(fresh), 1);
    fresh->release();
    second->release();
    extra->release();
}

TEST_F(LiveSourceTest, TwoPlayersShareOneSessionAndTheLastStopTearsItDown)
{
    CRtspRealStream* source = open(device);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(SourceTest::openLive(device), source);
    sources.push_back(source);
    Player p1, p2;
    ASSERT_TRUE(source->start(p1.proc()));
    ASSERT_TRUE(source->start(p2.proc()));
    // Attaching the same procedure again starts nothing.
    EXPECT_TRUE(source->start(p2.proc()));
    ASSERT_TRUE(sim.waitForRequests(1, kWait, "PLAY")) << log.text();
    EXPECT_EQ(sim.connectionCount(), 1);

    EXPECT_TRUE(source->stop(p1.proc()));
    EXPECT_FALSE(source->stop(p1.proc()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sim.requestCount("TEARDOWN"), 0);
    EXPECT_EQ(source->state(), CRtspRealStream::STATE_STARTED);

    EXPECT_TRUE(source->stop(p2.proc()));
    ASSERT_TRUE(sim.waitForRequests(1, kWait, "TEARDOWN")) << log.text();
    EXPECT_EQ(source->state(), CRtspRealStream::STATE_STOPPED);
    std::vector<std::string> expected = {"OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY", "TEARDOWN"};
    EXPECT_EQ(methodsOf(sim), expected);

    // A stopped source starts again, on a session of its own.
    ASSERT_TRUE(source->start(p1.proc()));
    ASSERT_TRUE(sim.waitForRequests(2, kWait, "PLAY")) << log.text();
    EXPECT_EQ(sim.connectionCount(), 2);
    EXPECT_TRUE(source->stop(p1.proc()));
    ASSERT_TRUE(sim.waitForRequests(2, kWait, "TEARDOWN"));
    EXPECT_EQ(p1.empties.load(), 0);
}

TEST_F(LiveSourceTest, TheHundredAndTwentyNinthStartIsRefused)
{
    CRtspRealStream* source = open(device);
    ASSERT_NE(source, nullptr);
    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < 129; ++i)
        players.emplace_back(new Player());
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(source->start(players[i]->proc())) << i;
    EXPECT_FALSE(source->start(players[128]->proc()));
    ASSERT_TRUE(sim.waitForRequests(1, kWait, "PLAY")) << log.text();
    // An empty procedure is no player either.
    EXPECT_FALSE(source->start(Stream::IStreamSource::FrameProc()));
    EXPECT_EQ(sim.connectionCount(), 1);
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(source->stop(players[i]->proc())) << i;
    EXPECT_FALSE(source->stop(players[128]->proc()));
    ASSERT_TRUE(sim.waitForRequests(1, kWait, "TEARDOWN"));
}

TEST_F(LiveSourceTest, AFailureReachesThePlayersAsOneEmptyFrame)
{
    // The device's own end notice of a failure.
    CRtspRealStream* source = open(device);
    ASSERT_NE(source, nullptr);
    Player a, b;
    ASSERT_TRUE(source->start(a.proc()));
    ASSERT_TRUE(source->start(b.proc()));
    int code = 12345;
    EXPECT_TRUE(source->getErrorCode(code));
    EXPECT_EQ(code, -1);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return source->client()->playing(); }, kWait)) << log.text();
    sim.sendRequest("GET_PARAMETER", {}, "OffLine:Internal Error");
    ASSERT_TRUE(LumaTest::waitUntil([&] { return a.empties.load() > 0 && b.empties.load() > 0; }, kWait))
        << log.text();
    EXPECT_TRUE(source->getErrorCode(code));
    EXPECT_EQ(code, 0x10090000 + 500);
    EXPECT_EQ(source->state(), CRtspRealStream::STATE_FAILED);
    ASSERT_TRUE(sim.waitForRequests(1, kWait, "TEARDOWN"));
    // A failed source refuses players until it is made again.
    Player late;
    EXPECT_FALSE(source->start(late.proc()));
    EXPECT_TRUE(source->stop(a.proc()));
    EXPECT_TRUE(source->stop(b.proc()));
    EXPECT_EQ(a.empties.load(), 1);
}

TEST_F(LiveSourceTest, AFailureAndAFinishGiveOneEmptyFrameAndTheFirstCode)
{
    struct Case
    {
        int first, firstCode, second, secondCode;
    };
    const Case cases[] = {
        {CRtspClientSessionImpl::MSG_RTSP_FAIL, 0x10090191, CRtspClientSessionImpl::MSG_RTSP_FINISH, 0},
        {CRtspClientSessionImpl::MSG_RTSP_FINISH, 0, CRtspClientSessionImpl::MSG_RTSP_FAIL, 0x110a0004},
        {CRtspClientSessionImpl::MSG_RTSP_FAIL, 0x110a0002, CRtspClientSessionImpl::MSG_RTSP_FAIL, 0x110a0004},
    };
    int n = 0;
    for (const Case& c : cases) {
        Device d = device;
        d.user = "user" + std::to_string(n++);  // a source of its own
        CRtspRealStream* source = open(d);
        ASSERT_NE(source, nullptr);
        Player a;
        ASSERT_TRUE(source->start(a.proc()));
        ASSERT_TRUE(LumaTest::waitUntil([&] { return source->client()->playing(); }, kWait)) << log.text();
        // Both events of one session, in this order, on this thread.
        long from = source->client()->sessionHandlerId();
        long to = source->client()->GetID();
        ASSERT_NE(from, 0);
        EXPECT_TRUE(NetFramework::CNetHandler::DeliverMessage(from, to, c.first, c.firstCode));
        NetFramework::CNetHandler::DeliverMessage(from, to, c.second, c.secondCode);
        EXPECT_EQ(a.empties.load(), 1) << n;
        int code = 0;
        EXPECT_TRUE(source->getErrorCode(code));
        EXPECT_EQ(code, c.firstCode) << n;
        EXPECT_EQ(Infra::getLastError(), static_cast<std::uint32_t>(c.firstCode)) << n;
        EXPECT_TRUE(source->stop(a.proc()));
        EXPECT_EQ(a.empties.load(), 1) << n;
    }
}

TEST_F(LiveSourceTest, OptionsTable)
{
    struct Case
    {
        const char* json;
        bool result;
        const char* transport;
        const char* urlTail;  // appended to the key's URL for the session
    };
    const Case cases[] = {
        {"{}", true, "RtpOverRtsp", ""},
        {R"({"TransType":"RtpOverRtsp","Multicast":true})", false, "RtpOverRtsp", "&unicast=false"},
        {R"({"TransType":"RtpOverUdp","Multicast":true})", true, "MultiCast", "&unicast=false"},
        {R"({"TransType":"RtpOverUdp","Multicast":true,"OVPacket":true})", true, "MultiCast",
         "&unicast=false&ovpacket=true"},
        {R"({"TransType":"RtpOverUdp","OVPacket":true})", true, "RtpOverUdp", ""},
        {R"({"TransType":"RtpOverUdp","Multicast":1})", true, "RtpOverUdp", ""},
        {R"({"SockRecvBufSize":4096,"TcpSockRecvBufSize":0,"Unknown":[1]})", true, "RtpOverRtsp", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        Device d = device;
        d.user = "opt" + std::to_string(n++);
        CRtspRealStream* source = open(d);
        ASSERT_NE(source, nullptr);
        Json::Value config;
        Json::Reader reader;
        ASSERT_TRUE(reader.parse(c.json, config)) << c.json;
        EXPECT_EQ(source->setConfig(config), c.result) << c.json;
        EXPECT_EQ(source->transportType(), c.transport) << c.json;
        EXPECT_EQ(source->sessionUrl(), source->getKey().url + c.urlTail) << c.json;
    }
    EXPECT_TRUE(log.contains("Maybe the m_udp_buf_size(4096) is too low, please confirm !!!"));
    EXPECT_FALSE(log.contains("Maybe the tcp sock buf(0)"));
    EXPECT_TRUE(log.contains("tcp transtype do not support multicast!"));
}

TEST_F(LiveSourceTest, LiveSourcesHaveNoPlaybackControlAndNoTimeBeforeAFrame)
{
    CRtspRealStream* source = open(device);
    ASSERT_NE(source, nullptr);
    Infra::CTime t(2020, 1, 2, 3, 4, 5);
    EXPECT_FALSE(source->getCurrentTime(t));
    EXPECT_EQ(t.year, 2020);
    float speed = 0;
    EXPECT_TRUE(source->getSpeed(speed));
    EXPECT_EQ(speed, 1.0f);
    EXPECT_FALSE(source->pause());
    EXPECT_FALSE(source->play());
    EXPECT_FALSE(source->setSpeed(2.0f));
    EXPECT_FALSE(source->seek(10));
    EXPECT_FALSE(source->seekByTime(t));
    EXPECT_FALSE(source->stepFrame(1, 0));
    EXPECT_FALSE(source->seekByNpt(10));
    // Not playing: the key-frame request waits for the PLAY answer.
    EXPECT_FALSE(source->forceIFrame());
}

TEST_F(LiveSourceTest, AStopTowardsADeviceThatNeverAnswersReturnsWithinTheBound)
{
    // A TLS device that accepts and then says nothing: the start blocks in
    // the handshake, a stop on another thread waits for it, not for ever.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    Device silent = device;
    silent.mediaPort = ntohs(a.sin_port);
    CRtspRealStream* source = open(silent);
    ASSERT_NE(source, nullptr);
    Json::Value config;
    config["SetSocketType"] = "SSLSocket";
    ASSERT_TRUE(source->setConfig(config));
    Player p;
    std::atomic<bool> started{false};
    std::thread starter([&] {
        started = true;
        source->start(p.proc());
    });
    // The start is inside the session's connect: its request is out and the
    // session exists (a stop before that ends at once, with nothing to wait
    // for, and the start's own check tears down what it then makes).
    ASSERT_TRUE(LumaTest::waitUntil(
        [&] {
            return started.load() && source->client()->hasSession() &&
                   source->client()->requestState() == CRtspClient::REQUEST_OUT;
        },
        kWait));
    auto begin = std::chrono::steady_clock::now();
    source->client()->stop_session();
    auto took = std::chrono::steady_clock::now() - begin;
    starter.join();
    EXPECT_LT(took, std::chrono::milliseconds(CRtspClient::teardownWaitMs));
    EXPECT_GT(took, std::chrono::milliseconds(500));  // it did wait for the connect
    EXPECT_FALSE(source->client()->hasSession());
    EXPECT_FALSE(source->stop(p.proc()));
    ::close(listener);
}

TEST_F(LiveSourceTest, FramesCarryTheirTimeAndNoLogLineShowsUrlCredentials)
{
    LumaTest::TimeZoneScope zone("UTC0");
    sim.setSdp(SourceTest::ownFrameSdp());
    sim.setStream(0, RtspSim::Stream::fromFrames(SourceTest::ownFrames(25, 200), 4000, true));
    // A protocol text that is a URL of its own, with user info.
    Component::IClient* client = nullptr;
    Stream::IStreamSource::IFactory* f = SourceTest::factoryFor("Rtsp.MediaRealStream", device, client);
    ASSERT_NE(f, nullptr);
    std::string url = "rtsp://admin:s3cr3t@127.0.0.1:" + std::to_string(sim.port()) + "/live";
    Stream::IStreamSource* s = f->instance(0, 0, url.c_str());
    Component::Detail::releaseObject(Component::Detail::clientUnknown(client));
    ASSERT_NE(s, nullptr);
    sources.push_back(s);
    Player p;
    std::atomic<int> attributes{0};
    p.hook = [&](Stream::CMediaFrame& frame) {
        if (frame.valid() && frame.getExtSize() >= Stream::CMediaFrame::headerSize)
            ++attributes;
    };
    ASSERT_TRUE(s->start(p.proc()));
    ASSERT_TRUE(LumaTest::waitUntil([&] { return p.frames.load() >= 10; }, kWait)) << log.text();
    Infra::CTime t;
    EXPECT_TRUE(s->getCurrentTime(t));
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 2);
    EXPECT_GT(attributes.load(), 0);
    EXPECT_TRUE(s->stop(p.proc()));
    ASSERT_TRUE(sim.waitForRequests(1, kWait, "TEARDOWN"));
    // The session split the credentials off: neither the request line nor
    // any log line shows them.
    EXPECT_EQ(sim.requests().front().url.find("s3cr3t"), std::string::npos);
    EXPECT_FALSE(log.contains("s3cr3t")) << log.text();
}
