// The data-source base and the process-wide manager.
#include <gtest/gtest.h>

#include "support/StreamSessionTestUtil.h"
#include "netautoadaptor/FrameLevel.h"
#include "streamsvr/format/StreamParseCreater.h"
#include "streamsvr/session/DataSource.h"

using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

// A live source whose destroy can be refused, installed through the seam.
class FakeSource : public CDataSource
{
public:
    explicit FakeSource(const char* id, int* destroyed) : CDataSource(id), m_destroyed(destroyed) {}
    int start(int, const DataSourceDataProc&, Orvane::NetFramework::CMediaStreamSender*) override { return 0; }
    int stop(int, const DataSourceDataProc&, Orvane::NetFramework::CMediaStreamSender*) override { return 0; }
    int getTrackInfo(MediaTrackInfo*, int, int) override { return 0; }
    int enableMedia(int) override { return 0; }
    int disableMedia(int) override { return 0; }
    // A refusal returns -1 and leaves the object alive and uncounted. Otherwise the counter is
    // raised and the object deletes itself, so the pointer is dead afterwards and the counter has
    // to outlive the source.
    int destroy() override
    {
        if (refuse)
            return -1;
        ++*m_destroyed;
        delete this;
        return 0;
    }
    long addRef() override { return ++ref; }
    // Only counts: reaching 0 deletes nothing, which leaves the end of the object to destroy().
    long release() override { return --ref; }
    long getRefCount() override { return ref; }
    // This and the two members below open inherited parts of the base to the tests.
    void raise(int e, const MediaParameter& p) { notifyEvent(e, p); }
    ITransformat* make(int s, int d) { return createTransformat(s, d); }
    void setUserProc(const TransformatCreateProc& p) { m_userCreateProc = p; }

    long ref = 0;
    bool refuse = false;

private:
    int* m_destroyed;
};

// Puts its own make() into the process-wide manager for as long as it lives. The destructor has to
// take it out again, because the manager outlasts the test and would otherwise call into a dead
// object.
struct Seam
{
    Seam()
    {
        CDataSourceManager::instance()->setCreateProc(CDataSourceManager::CreateProc(&Seam::make, this));
    }
    ~Seam() { CDataSourceManager::instance()->setCreateProc(CDataSourceManager::CreateProc()); }
    CDataSource* make(int type, const char* id)
    {
        // One entry per source really made, so the size shows whether a create was served from an
        // existing source or refused.
        types.push_back(type);
        last = new FakeSource(id, &destroyed);
        return last;
    }
    std::vector<int> types;
    FakeSource* last = nullptr;
    int destroyed = 0;
};

} // namespace

TEST(DataSourceManager, LiveSourcesAreSharedByIdAndParkedUnderTheLastUser)
{
    Seam seam;
    CDataSourceManager* m = CDataSourceManager::instance();
    CDataSource* a = m->createDataSource(dataSourceLive, "live/a");
    CDataSource* b = m->createDataSource(dataSourceLive, "live/a");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    // Each create adds a reference, although the factory ran just once.
    EXPECT_EQ(2, a->getRefCount());
    EXPECT_EQ(1u, seam.types.size());

    // The count goes from 2 to 1, so the source stays live and nothing is parked for 0x1000. The
    // next release brings it to 0 and parks it under 0x2000, the user who let go last.
    EXPECT_EQ(0, m->releaseDataSource(dataSourceLive, a, 0x1000));
    EXPECT_EQ(0u, m->parkedCount());
    EXPECT_EQ(0, m->releaseDataSource(dataSourceLive, a, 0x2000));
    EXPECT_EQ(1u, m->parkedCount());
    // No longer in the live table: a release now is refused, a create makes a new one.
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, m->releaseDataSource(dataSourceLive, a, 0x2000)); });
    EXPECT_TRUE(has(log, "can't find live data src:live/a."));
    CDataSource* c = m->createDataSource(dataSourceLive, "live/a");
    // The parked source still exists, so a different address really means a new object.
    EXPECT_NE(a, c);

    // Another user's destroy leaves the parked source; a refusing source stays parked.
    EXPECT_EQ(0, m->destroyDataSource(dataSourceLive, a, 0x1000));
    EXPECT_EQ(0, seam.destroyed);
    static_cast<FakeSource*>(a)->refuse = true;
    // The call reports 0 even though the source refused, so only parkedCount shows that it is
    // still there for another try.
    EXPECT_EQ(0, m->destroyDataSource(dataSourceLive, a, 0x2000));
    EXPECT_EQ(1u, m->parkedCount());
    static_cast<FakeSource*>(a)->refuse = false;
    EXPECT_EQ(0, m->destroyDataSource(dataSourceLive, a, 0x2000));
    EXPECT_EQ(1, seam.destroyed);
    EXPECT_EQ(0u, m->parkedCount());

    // c has a single reference, so one release parks it and the destroy by the same user ends it.
    EXPECT_EQ(0, m->releaseDataSource(dataSourceLive, c, 7));
    EXPECT_EQ(0, m->destroyDataSource(dataSourceLive, c, 7));
    EXPECT_EQ(2, seam.destroyed);
    EXPECT_EQ(0u, m->liveCount());
}

TEST(DataSourceManager, UserIdsArePointerWide)
{
    Seam seam;
    CDataSourceManager* m = CDataSourceManager::instance();
    // Two observers whose addresses agree in the low 32 bits.
    std::uintptr_t u1 = (static_cast<std::uintptr_t>(1) << 32) | 0x10;
    // The values are 0x100000010 and 0x200000010. Cut to 32 bits both would be 0x10, and the two
    // sources would fall under one user. The shift needs a 64-bit uintptr_t.
    std::uintptr_t u2 = (static_cast<std::uintptr_t>(2) << 32) | 0x10;
    CDataSource* a = m->createDataSource(dataSourceLive, "wide/a");
    CDataSource* b = m->createDataSource(dataSourceLive, "wide/b");
    m->releaseDataSource(dataSourceLive, a, u1);
    m->releaseDataSource(dataSourceLive, b, u2);
    EXPECT_EQ(2u, m->parkedCount());
    m->destroyDataSource(dataSourceLive, a, u1);
    // Exactly one source is gone: the destroy for u1 did not reach the source parked under u2.
    EXPECT_EQ(1, seam.destroyed);
    m->destroyDataSource(dataSourceLive, b, u2);
    EXPECT_EQ(2, seam.destroyed);
}

TEST(DataSourceManager, ASecondSourceReleasedUnderTheSameUserIsNotLost)
{
    Seam seam;
    CDataSourceManager* m = CDataSourceManager::instance();
    CDataSource* a = m->createDataSource(dataSourceLive, "same/a");
    CDataSource* b = m->createDataSource(dataSourceLive, "same/b");
    m->releaseDataSource(dataSourceLive, a, 5);
    // The second release under user 5 is logged as a clash, yet the source is parked beside the
    // first one and not dropped.
    std::string log = LumaTest::captureStderr([&] { m->releaseDataSource(dataSourceLive, b, 5); });
    EXPECT_TRUE(has(log, "this invalid datasource have exist is map, usrID:[5],sourceID:[same/b]"));
    EXPECT_EQ(2u, m->parkedCount());
    // Naming only a ends both: a destroy clears what is parked under that user, so b needs no call
    // of its own and its pointer is dead too.
    EXPECT_EQ(0, m->destroyDataSource(dataSourceLive, a, 5));
    EXPECT_EQ(2, seam.destroyed);
    EXPECT_EQ(0u, m->parkedCount());
}

TEST(DataSourceManager, RefusalsByTypeAndArgument)
{
    Seam seam;
    CDataSourceManager* m = CDataSourceManager::instance();
    std::string log = LumaTest::captureStderr([&] {
        EXPECT_EQ(nullptr, m->createDataSource(2, "x"));
        EXPECT_EQ(nullptr, m->createDataSource(dataSourceLive, nullptr));
        EXPECT_EQ(-1, m->releaseDataSource(dataSourceLive, nullptr, 1));
        EXPECT_EQ(-1, m->destroyDataSource(dataSourceLive, nullptr, 1));
    });
    EXPECT_TRUE(has(log, "invalid parameter, dataSourceType=2."));
    EXPECT_TRUE(has(log, "createDataSource invalid parameter,NULL dataSourceID"));
    EXPECT_TRUE(has(log, "destroyDataSource invalid parameter,NULL dataSource"));
    // The refusals happen before the create procedure is called, so no source was made for them.
    EXPECT_TRUE(seam.types.empty());

    // A VOD source is made per call, never shared; its release does nothing.
    CDataSource* v1 = m->createDataSource(dataSourceVod, "vod/x");
    CDataSource* v2 = m->createDataSource(dataSourceVod, "vod/x");
    EXPECT_NE(v1, v2);
    EXPECT_EQ(0, m->releaseDataSource(dataSourceVod, v1, 1));
    EXPECT_EQ(0u, m->parkedCount());
    EXPECT_EQ(0, m->destroyDataSource(dataSourceVod, v1, 1));
    EXPECT_EQ(0, m->destroyDataSource(dataSourceVod, v2, 1));
    // VOD sources are destroyed directly, one call each, without having been parked.
    EXPECT_EQ(2, seam.destroyed);
    EXPECT_EQ(-1, m->destroyDataSource(3, v1, 1));  // only the pointer's nullness is read
}

TEST(DataSourceManager, WithoutTheSeamRealSourcesAreMade)
{
    CDataSourceManager* m = CDataSourceManager::instance();
    // No Seam exists here, so the manager falls back to its built-in sources; the casts below
    // check which class each type yields.
    CDataSource* live = m->createDataSource(dataSourceLive, "real/live");
    CDataSource* vod = m->createDataSource(dataSourceVod, "real/vod");
    EXPECT_NE(nullptr, dynamic_cast<CLiveDataSource*>(live));
    EXPECT_NE(nullptr, dynamic_cast<CVodDataSource*>(vod));
    EXPECT_EQ(nullptr, CDataSource::create(4, "x"));
    m->releaseDataSource(dataSourceLive, live, 1);
    // The live source's one addRef is not matched by a stop yet.
    EXPECT_EQ(0, m->destroyDataSource(dataSourceLive, live, 1));
    EXPECT_EQ(1u, m->parkedCount());
    // Balances the reference, after which the same destroy call succeeds.
    live->stop(0, DataSourceDataProc(), nullptr);
    EXPECT_EQ(0, m->destroyDataSource(dataSourceLive, live, 1));
    EXPECT_EQ(0u, m->parkedCount());
    EXPECT_EQ(0, m->destroyDataSource(dataSourceVod, vod, 1));
}

TEST(DataSourceBase, EventsOutsideTheAcceptedSetArriveAsAFailure)
{
    // Declared before the source because destroy() writes to it.
    int destroyed = 0;
    FakeSource* s = new FakeSource("ev", &destroyed);
    EventLog log;
    ASSERT_EQ(1, s->registerEventProc(log.proc()));
    MediaParameter p;
    p.text = "v=0";
    std::string out = LumaTest::captureStderr([&] {
        // Event 5 is the one outside the accepted set. It is raised tenth and arrives as 1 at
        // index 9, followed by the genuine 1 at index 10. The accepted ones arrive unchanged and
        // in the order raised.
        for (int e : {0, 2, 3, 4, 8, 11, 12, 14, 16, 5, 1})
            s->raise(e, p);
    });
    EXPECT_EQ((std::vector<int>{0, 2, 3, 4, 8, 11, 12, 14, 16, 1, 1}), log.events);
    EXPECT_EQ("", log.texts[9]);
    EXPECT_EQ("v=0", log.texts[0]);
    EXPECT_TRUE(has(out, "stream source init failed eventType:5!"));

    // A second registration of an equal procedure is refused with -2 and adds nothing: one
    // unregister removes it, and the next finds none and returns -1.
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-2, s->registerEventProc(log.proc())); });
    EXPECT_TRUE(has(out, "this event proc already exist!"));
    EXPECT_EQ(0, s->unRegisterEventProc(log.proc()));
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, s->unRegisterEventProc(log.proc())); });
    EXPECT_TRUE(has(out, "this event proc not found!"));
    s->destroy();
}

TEST(DataSourceBase, The257thEventProcFindsNoSlot)
{
    int destroyed = 0;
    FakeSource* s = new FakeSource("slots", &destroyed);
    // Created at full size, so that the addresses the registered procedures hold stay valid.
    std::vector<EventLog> logs(257);
    // Registration returns a number counted from 1, so the 256th procedure gets 256. The next one
    // gets -3, which is distinct from the -2 for a duplicate.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(i + 1, s->registerEventProc(logs[i].proc()));
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-3, s->registerEventProc(logs[256].proc())); });
    EXPECT_TRUE(has(out, "attach failed.ret:-3"));
    s->destroy();
}

TEST(DataSourceBase, FrameLevelComesFromTheFrameHeader)
{
    int destroyed = 0;
    FakeSource* s = new FakeSource("lvl", &destroyed);
    struct Case
    {
        int type;
        int level;
    } cases[] = {{'I', 1}, {'J', 1}, {'A', -11}, {'P', 3}, {'B', 7}};
    for (const Case& c : cases) {
        CMediaFrame f = typedFrame(Bytes(10, 1), c.type);
        EXPECT_EQ(0, s->setFrameLevel(f));
        EXPECT_EQ(c.level, f.getLevel()) << char(c.type);
    }
    std::uint8_t raw[8] = {0};
    // Has a buffer but no frame header to read a type from, whereas the empty frame below has no
    // data at all. Both return -1, and the log messages tell the two failures apart.
    CMediaFrame noHeader(sizeof raw, CMediaFrame::memRaw);
    noHeader.setBuffer(raw, sizeof raw);
    CMediaFrame empty;
    std::string out = LumaTest::captureStderr([&] {
        EXPECT_EQ(-1, s->setFrameLevel(empty));
        EXPECT_EQ(-1, s->setFrameLevel(noHeader));
    });
    EXPECT_TRUE(has(out, "frame invalid"));
    EXPECT_TRUE(has(out, "get frame info failed"));
    s->destroy();
}

namespace {
// Notes each request as source * 100 + destination, so 1 to 2 becomes 102 and 2 to 8 becomes 208.
// Returning null leaves the test nothing to destroy.
struct UserTransformats
{
    ITransformat* make(int s, int d)
    {
        pairs.push_back(s * 100 + d);
        return nullptr;
    }
    std::vector<int> pairs;
};
} // namespace

TEST(DataSourceBase, InnerPairsComeFromTheComponentOthersFromTheUser)
{
    // Has to run before the 0 to 2 request below, which the component serves.
    initStreamSvrParseCreaterComponent();
    int destroyed = 0;
    FakeSource* s = new FakeSource("tf", &destroyed);
    // No user procedure is set yet, so a pair that is left to the user yields null and a log line.
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(nullptr, s->make(0, 8)); });
    EXPECT_TRUE(has(out, "create user provide transformat."));
    UserTransformats user;
    s->setUserProc(TransformatCreateProc(&UserTransformats::make, &user));
    // The user procedure is installed by now but must not be asked for this pair, hence no 2 in
    // the recorded list.
    ITransformat* inner = s->make(0, 2);
    ASSERT_NE(nullptr, inner);
    EXPECT_EQ(2, static_cast<CTransformat*>(inner)->dstPacketType());
    // The caller owns the transformat it was given and ends it through destroy().
    inner->destroy();
    s->make(1, 2);
    s->make(2, 8);
    s->make(7, 3);
    // The list holds just the 1 to 2 and 2 to 8 requests, so 7 to 3 did not reach the user
    // procedure either.
    EXPECT_EQ((std::vector<int>{102, 208}), user.pairs);
    s->destroy();
}
