/*
 * Runs the debug function table, its console output and the file threads through the program's
 * static entry points. Registrations stay in the table after a test ends, and the refusals test
 * leaves it filled to its limit. The tests that need threads create the pool first and destroy it
 * last, keeping recorders and sockets in an inner scope so that they are gone before the pool is.
 */
#include "netframework/Q5Daemon.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "support/ServiceTestUtil.h"
#include "infra/Log.h"
#include "netframework/FileThread.h"
#include "netframework/NetReactor.h"
#include "netframework/SockStream.h"
#include "netframework/StreamSender.h"
#include "platform/Processor.h"

using namespace Orvane::NetFramework;
using ServiceTest::CRecorder;
using ServiceTest::waitUntil;

namespace {

using LumaTest::LogCapture;

int g_calls = 0;

// Ignores its argument, so the counter shows that a call was made but not with what value.
void countCall(int) { ++g_calls; }

// The captured text so far; the capture goes on empty.
std::string takeLog()
{
    // The copy has to come before the clear. Each search then sees only what was logged since the
    // last take.
    std::string s = LogCapture::text();
    LogCapture::clear();
    return s;
}

} // namespace

TEST(Q5Daemon, LoadTimeFunctionsAreRegistered)
{
    EXPECT_STREQ(CQ5Daemon::Description("threadpool"),
                 "\xb5\xf7\xd5\xfbThread\xb4\xf2\xd3\xa1\xbc\xb6\xb1\xf0(0-\xb9\xd8\xb1\xd5\xa3\xac"
                 "1-\xb4\xf2\xd3\xa1)");
    EXPECT_NE(CQ5Daemon::Description("netframeworkversion"), nullptr);
    EXPECT_NE(CQ5Daemon::Description("MediaBufferPrt"), nullptr);

    // The argument ends up in the trace variable: 1 sets it, 0 clears it again. The return value 0
    // only says that the name was found and called.
    EXPECT_EQ(CQ5Daemon::Call("MediaBufferPrt", 1), 0);
    EXPECT_EQ(g_mediaBufferTrace, 1);
    EXPECT_EQ(CQ5Daemon::Call("MediaBufferPrt", 0), 0);
    EXPECT_EQ(g_mediaBufferTrace, 0);
    EXPECT_EQ(CQ5Daemon::Call("threadpool", 1), 0);
    EXPECT_EQ(CNetReactor::s_trace.load(), 1);
    // Turns tracing off again, since the level is static and would carry over into later tests.
    CQ5Daemon::Call("threadpool", 0);
    EXPECT_EQ(CQ5Daemon::Call("no such function", 1), -1);

    // Without a console the banner goes to the log at debug level.
    LogCapture log(6);
    EXPECT_EQ(CQ5Daemon::Call("netframeworkversion", 0), 0);
    EXPECT_NE(takeLog().find("Orvane<NetFramework> 1.0.0 | Aug  2 2017 10:59:19\n"), std::string::npos);
    TracePrint("object:%s handle message,msg:%d,attach:%d\n", "X", 5, 0);
    EXPECT_NE(takeLog().find("object:X handle message,msg:5,attach:0"), std::string::npos);
    // The sensitive value comes in through the %s argument, so masking must work on the formatted
    // text; looking at the format string alone would miss it.
    TracePrint("login %s\n", "{\"userName\":\"u\",\"authorityInfo\":\"tr4ce-secret\"}");
    std::string traced = takeLog();
    EXPECT_EQ(traced.find("tr4ce-secret"), std::string::npos) << traced;
    EXPECT_NE(traced.find("\"userName\":\"u\",\"authorityInfo\":\"******\""), std::string::npos) << traced;
}

TEST(Q5Daemon, RegisterRefusals)
{
    LogCapture log(3);
    EXPECT_EQ(CQ5Daemon::Register(nullptr, "x", "d"), -1);
    EXPECT_EQ(CQ5Daemon::Register(countCall, nullptr, "d"), -1);
    EXPECT_EQ(CQ5Daemon::Register(countCall, "test.count", "counts"), 0);
    // A duplicate name is refused and the first entry stays, which is why the description read
    // below is still "counts".
    EXPECT_EQ(CQ5Daemon::Register(countCall, "test.count", "again"), -1);
    EXPECT_NE(takeLog().find("TFuncBox::Register already exist!"), std::string::npos);
    EXPECT_STREQ(CQ5Daemon::Description("test.count"), "counts");
    EXPECT_EQ(CQ5Daemon::Call("test.count", 0), 0);
    // One call after several registrations gives 1, so registering does not run the function.
    EXPECT_EQ(g_calls, 1);

    // Each filler needs its own name because duplicates are refused. The ASSERT also ends the loop
    // on a failure, where Count would stop growing and the loop would never finish.
    int added = 0;
    while (CQ5Daemon::Count() < CQ5Daemon::maxFunctions) {
        ASSERT_EQ(CQ5Daemon::Register(countCall, ("test.fill." + std::to_string(added++)).c_str(), ""), 0);
    }
    takeLog();
    EXPECT_EQ(CQ5Daemon::Register(countCall, "test.one.too.many", ""), -1);
    EXPECT_NE(takeLog().find("CQ5Daemon::Register func box full!"), std::string::npos);
    // The refused entry did not raise the count.
    EXPECT_EQ(CQ5Daemon::Count(), 1024);
}

TEST(Q5Daemon, ConsoleOutputThroughStreamSender)
{
    ASSERT_EQ(CNetThread::CreateThreadPool(4, false), 0);
    int fds[2];
    // One end goes to the stream under test, and the test reads the other to see the exact bytes
    // sent.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        CRecorder owner;
        CSockStream sock;
        ASSERT_EQ(sock.Attach(fds[0]), 0);
        CStreamSender* sender = CStreamSender::create();
        ASSERT_EQ(sender->SetStream(&owner, &sock), 0);
        CQ5Daemon::AttachConsole(sender);
        // A lone "\n" and a lone "\r" both go out as "\r\n". The final "c" has no line end, so the
        // trace text follows it directly.
        EXPECT_EQ(CQ5Daemon::ConsoleOutput("a\nb\rc"), 0);
        TracePrint("%s | %d\n", "trace", 7);
        // What a debug function prints is masked like any log line.
        EXPECT_EQ(CQ5Daemon::ConsoleOutput("{\"Password\":\"c0ns0le\"} ?pwd=x9\n"), 0);
        std::string big(5000, 'z');
        EXPECT_EQ(CQ5Daemon::ConsoleOutput(big.c_str()), 0);
        std::string expect = "a\r\nb\r\nctrace | 7\r\n{\"Password\":\"******\"} ?pwd=******\r\n" + big;
        std::string got;
        char buf[8192];
        // A stream read may return any part of the data, so pieces are joined until the expected
        // length is reached.
        while (got.size() < expect.size()) {
            ssize_t n = ::read(fds[1], buf, sizeof buf);
            ASSERT_GT(n, 0);
            got.append(buf, size_t(n));
        }
        EXPECT_EQ(got, expect);
        // Detach before the sender is closed below, so that the console no longer refers to it.
        // Output without a console still returns 0.
        CQ5Daemon::AttachConsole(nullptr);
        EXPECT_EQ(CQ5Daemon::ConsoleOutput("dropped\n"), 0);
        owner.RemoveSock(sock);
        sender->Close();
        owner.closeAndWait();
    }
    ::close(fds[1]);
    EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);
}

TEST(FileThread, DeliversPostedMessagesOnFileThreads)
{
    Orvane::Platform::setProcessorCount(2);
    ASSERT_EQ(CNetThread::CreateThreadPool(4, true), 0);
    EXPECT_TRUE(CFileThread::IsRunning());
    EXPECT_EQ(CFileThread::GetThreadNum(), 4);
    {
        CRecorder from, to;
        // Type and attach both come from i, so message 107 must carry 7 and a mixed-up pair would
        // show.
        for (int i = 0; i < 20; ++i)
            from.NotifyFileThread(to.GetID(), 100 + i, i);
        EXPECT_TRUE(waitUntil([&] {
            int n = 0;
            for (int i = 0; i < 20; ++i)
                n += to.count(100 + i, from.GetID());
            return n == 20;
        }));
        for (const ServiceTest::Received& m : to.messages()) {
            // rfind with position 0 matches only at the start, which makes this a prefix test on
            // the thread name.
            EXPECT_EQ(m.thread.rfind("NetFramework::F", 0), 0u) << m.thread;
            EXPECT_EQ(m.attach, m.type - 100);
        }
        // A message for an id nobody holds is dropped.
        from.NotifyFileThread(-1234567, 1, 0);
        from.closeAndWait();
        to.closeAndWait();
    }
    EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);
    // Destroying the pool stops the file threads too.
    EXPECT_FALSE(CFileThread::IsRunning());
    Orvane::Platform::setProcessorCount(0);

    // Without file threads a posted message waits and is delivered once they
    // start.
    ASSERT_EQ(CNetThread::CreateThreadPool(4, false), 0);
    {
        CRecorder from, to;
        from.NotifyFileThread(to.GetID(), 42, 1);
        // Gives a wrong early delivery time to show up before the count is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(to.count(42), 0);
        ASSERT_EQ(CFileThread::EnsureStarted(), 0);
        EXPECT_TRUE(to.waitFor(42, from.GetID()));
        from.closeAndWait();
        to.closeAndWait();
    }
    EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);
    EXPECT_FALSE(CFileThread::IsRunning());
}
