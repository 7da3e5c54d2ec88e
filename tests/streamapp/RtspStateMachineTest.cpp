// The request-state table: what may be sent when, and answer matching.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "streamapp/RtspMethod.h"
#include "streamapp/RtspStateMachine.h"

using namespace Orvane::StreamApp;

namespace {

struct Owner : IRtspStateOwner
{
    std::vector<std::pair<std::uint32_t, int>> sent;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> answered;
    CRtspStateMachine* table = nullptr;
    bool queueOnSend = false;

    int sendRequest(std::uint32_t cseq, int method) override
    {
        sent.emplace_back(cseq, method);
        if (queueOnSend && table) {
            queueOnSend = false;
            table->queueRequest(cseq + 100, RTSP_OPTIONS);
        }
        return 0;
    }
    int dealResponse(std::uint32_t cseq, std::uint32_t status, int, const char*) override
    {
        answered.emplace_back(cseq, status);
        return 0;
    }
};

}  // namespace

TEST(RtspStateTable, AllowedTable)
{
    struct Case
    {
        RtspState state;
        int setupFlag;
        int method;
        bool allowed;
    } cases[] = {
        {S_INIT, 0, RTSP_DESCRIBE, true},     {S_INIT, 0, RTSP_ANNOUNCE, true},    {S_INIT, 0, RTSP_SETUP, false},
        {S_INIT, 0, RTSP_PLAY, false},        {S_INIT, 0, RTSP_OPTIONS, true},     {S_INIT, 0, RTSP_GET_PARAMETER, true},
        {S_DESCRIBED, 0, RTSP_SETUP, true},   {S_DESCRIBED, 1, RTSP_SETUP, false}, {S_DESCRIBED, 2, RTSP_SETUP, true},
        {S_DESCRIBED, 0, RTSP_PLAY, false},   {S_READY, 2, RTSP_PLAY, true},       {S_READY, 2, RTSP_RECORD, true},
        {S_READY, 2, RTSP_PAUSE, false},      {S_PLAYING, 2, RTSP_PAUSE, true},    {S_PLAYING, 2, RTSP_RECORD, false},
        {S_RECORDING, 2, RTSP_PLAY, false},   {S_RECORDING, 2, RTSP_PAUSE, true},  {S_FINISH, 2, RTSP_OPTIONS, false},
        {S_FINISH, 2, RTSP_TEARDOWN, false},  {S_PLAYING, 2, RTSP_RESPONSE, false}, {S_PLAYING, 2, -1, false},
    };
    for (const Case& c : cases) {
        CRtspState s;
        s.state = c.state;
        s.setupFlag = c.setupFlag;
        s.lock();
        EXPECT_EQ(s.isAllowed(c.method), c.allowed) << c.state << " " << c.method;
        s.unlock();
    }
    CRtspState s;
    s.state = S_DESCRIBED;
    s.isAllowed(RTSP_SETUP);
    EXPECT_EQ(s.setupFlag, 1);
    s.advance(RTSP_SETUP);
    EXPECT_EQ(s.state, S_READY);
    EXPECT_EQ(s.setupFlag, 2);
    s.advance(RTSP_PLAY);
    EXPECT_EQ(s.state, S_PLAYING);
    s.advance(RTSP_PAUSE);
    EXPECT_EQ(s.state, S_READY);
    s.advance(RTSP_TEARDOWN);
    EXPECT_EQ(s.state, S_FINISH);
}

TEST(RtspStateTable, SetupInInitIsRefused)
{
    Owner owner;
    CRtspStateMachine table(&owner);
    EXPECT_EQ(table.queueRequest(1, RTSP_SETUP), -1);
    EXPECT_TRUE(owner.sent.empty());
    EXPECT_EQ(table.pendingCount(), 0u);
}

TEST(RtspStateTable, FullConversationOneAtATime)
{
    Owner owner;
    CRtspStateMachine table(&owner);
    ASSERT_EQ(table.queueRequest(1, RTSP_OPTIONS), 0);
    ASSERT_EQ(table.queueRequest(2, RTSP_DESCRIBE), 0);
    // OPTIONS and DESCRIBE are both allowed in S_INIT: both leave.
    ASSERT_EQ(owner.sent.size(), 2u);
    EXPECT_EQ(table.onResponse(1, 200, "ok"), 0);
    EXPECT_EQ(table.onResponse(2, 200, "ok"), 0);
    EXPECT_EQ(table.confirmedState(), S_DESCRIBED);

    // Two SETUPs: the second waits for the first's 2xx.
    ASSERT_EQ(table.queueRequest(3, RTSP_SETUP), 0);
    ASSERT_EQ(table.queueRequest(4, RTSP_SETUP), 0);
    ASSERT_EQ(table.queueRequest(5, RTSP_PLAY), 0);
    ASSERT_EQ(owner.sent.size(), 3u);
    EXPECT_EQ(owner.sent[2], std::make_pair(3u, static_cast<int>(RTSP_SETUP)));
    EXPECT_EQ(table.pendingCount(), 2u);
    EXPECT_EQ(table.onResponse(3, 200, "ok"), 0);
    ASSERT_EQ(owner.sent.size(), 4u);
    EXPECT_EQ(owner.sent[3].first, 4u);
    EXPECT_EQ(table.onResponse(4, 200, "ok"), 0);
    ASSERT_EQ(owner.sent.size(), 5u);
    EXPECT_EQ(owner.sent[4].first, 5u);
    EXPECT_EQ(table.onResponse(5, 200, "ok"), 0);
    EXPECT_EQ(table.confirmedState(), S_PLAYING);
    EXPECT_EQ(owner.answered.size(), 5u);

    ASSERT_EQ(table.queueRequest(6, RTSP_TEARDOWN), 0);
    EXPECT_EQ(table.queueRequest(7, RTSP_OPTIONS), -1);
    EXPECT_EQ(table.queueRequest(8, RTSP_TEARDOWN), -1);
    EXPECT_EQ(table.reset(), S_FINISH);
    EXPECT_EQ(table.confirmedState(), S_INIT);
    EXPECT_EQ(table.queuedState(), S_INIT);
    EXPECT_EQ(table.outstandingCount(), 0u);
}

TEST(RtspStateTable, AnswerMatching)
{
    Owner owner;
    CRtspStateMachine table(&owner);
    table.queueRequest(3, RTSP_DESCRIBE);
    table.queueRequest(4, RTSP_OPTIONS);
    table.queueRequest(5, RTSP_OPTIONS);
    ASSERT_EQ(table.outstandingCount(), 3u);
    // Older than every outstanding request: not matched, nothing changes.
    EXPECT_EQ(table.onResponse(2, 200, ""), -1);
    EXPECT_EQ(table.outstandingCount(), 3u);
    EXPECT_EQ(table.confirmedState(), S_INIT);
    // 5 while 3 and 4 wait: they count as answered.
    EXPECT_EQ(table.onResponse(5, 200, ""), 0);
    EXPECT_EQ(table.outstandingCount(), 0u);
    EXPECT_EQ(table.confirmedState(), S_DESCRIBED);
    ASSERT_EQ(owner.answered.size(), 1u);
    EXPECT_EQ(owner.answered[0].first, 5u);
    EXPECT_EQ(table.onResponse(5, 200, ""), -1);
}

TEST(RtspStateTable, UnauthorizedDescribeCanBeRepeated)
{
    Owner owner;
    CRtspStateMachine table(&owner);
    table.queueRequest(1, RTSP_DESCRIBE);
    EXPECT_EQ(table.onResponse(1, 401, ""), 0);
    EXPECT_EQ(table.confirmedState(), S_INIT);
    EXPECT_EQ(table.queueRequest(2, RTSP_DESCRIBE), 0);
    ASSERT_EQ(owner.sent.size(), 2u);
    EXPECT_EQ(owner.sent[1].first, 2u);
    // A failed SETUP neither advances nor lets the next one out.
    table.onResponse(2, 200, "");
    table.queueRequest(3, RTSP_SETUP);
    table.queueRequest(4, RTSP_SETUP);
    EXPECT_EQ(table.onResponse(3, 461, ""), 0);
    EXPECT_EQ(owner.sent.size(), 3u);
    EXPECT_EQ(table.confirmedState(), S_DESCRIBED);
}

TEST(RtspStateTable, OwnerMayQueueFromInsideItsSend)
{
    Owner owner;
    CRtspStateMachine table(&owner);
    owner.table = &table;
    owner.queueOnSend = true;
    table.queueRequest(1, RTSP_OPTIONS);
    ASSERT_EQ(owner.sent.size(), 2u);
    EXPECT_EQ(owner.sent[0].first, 1u);
    EXPECT_EQ(owner.sent[1].first, 101u);
    EXPECT_EQ(table.pendingCount(), 0u);
}
