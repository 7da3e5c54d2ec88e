/*
 * Feeds a CMediaBuffer with counted packets and reads what its senders deliver over real loopback
 * sockets. put() builds a numbered frame and notes its size, a TcpPair's reader collects the
 * bytes, and frameNumbers() uses the noted sizes to turn them back into frame numbers. A reader
 * that pauses makes its sender fall behind; pump() then repeats the send pass without adding a
 * frame. TearDown destroys the buffer before it checks that each packet was released exactly once,
 * and waits for the senders to go before it stops the threads.
 */
#include "netframework/MediaBuffer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ServiceTestUtil.h"
#include "netframework/MediaPacket.h"
#include "netframework/MediaStreamSender.h"
#include "netframework/NetThread.h"
#include "netframework/SockStream.h"

using namespace Orvane::NetFramework;
using ServiceTest::CRecorder;
using ServiceTest::waitUntil;

namespace {

// Counts how often each packet is released.
struct ReleaseLog
{
    // Keyed by packet id: a missing id was never released, a count above 1 was released twice.
    std::map<int, int> releases;
    // Also the source of the ids: the first packet takes 0 and leaves 1 here.
    int created = 0;
    bool allOnce() const
    {
        // Finds packets never released, which have no entry for the loop to see: with 3 created
        // and entries for 0 and 2 only, 2 differs from 3.
        if (int(releases.size()) != created)
            return false;
        for (const auto& r : releases)
            if (r.second != 1)
                return false;
        return true;
    }
};

class CFakePacket : public CMediaPacket
{
public:
    CFakePacket(ReleaseLog& log, std::string bytes) : m_log(log), m_bytes(std::move(bytes)), m_id(log.created++) {}
    void release() override
    {
        // Counted before the delete, since m_log and m_id are members and gone after it.
        ++m_log.releases[m_id];
        delete this;
    }
    const char* getBuffer() override { return m_bytes.data(); }
    int size() const { return int(m_bytes.size()); }

private:
    ReleaseLog& m_log;
    std::string m_bytes;
    int m_id;
};

// Atomic because TearDown polls it while senders may be ending on another thread.
std::atomic<int> g_liveSenders{0};

// The protected destructor keeps tests from deleting a sender or placing it on the stack; it is
// ended through Close().
class CCountedSender : public CMediaStreamSender
{
public:
    CCountedSender() { ++g_liveSenders; }

protected:
    ~CCountedSender() override { --g_liveSenders; }
};

// A frame's bytes: "F<number>:<level>|" and filler up to size.
std::string frameBytes(int number, int level, size_t size)
{
    char head[32];
    // The head takes 10 characters, as in "F00005:05|". A smaller size does not cut it, so the
    // result can be longer than asked for.
    std::snprintf(head, sizeof head, "F%05d:%02d|", number, level);
    std::string s(head);
    if (s.size() < size)
        s.append(size - s.size(), char('a' + number % 26));
    return s;
}

// The channel goes into the top byte and the level into the low bits: level 3 on channel 1 gives
// 0x01000003.
uint32_t word(int level, int channel = 0) { return (uint32_t(channel) << 24) | uint32_t(level); }

// A connected TCP pair on loopback: the sender's end is non-blocking. A
// "small" pair fills after a few hundred KB while its reader pauses (the
// buffers stay large enough that the window reopens at once when read).
struct TcpPair
{
    CSockStream sock;
    int reader = -1;

    explicit TcpPair(bool small = false)
    {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set on the listener because an accepted socket inherits its receive buffer, and before
        // the connection is made because TCP settles the window scale in the handshake.
        int recvBuf = 131072, sendBuf = 65536;
        if (small)
            ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &recvBuf, sizeof recvBuf);
        // The port stays 0, so the system picks a free one; getsockname then writes it back into a
        // for the connect.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (small)
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuf, sizeof sendBuf);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Connecting before accepting works on one thread, since the kernel completes the
        // handshake from the listen backlog.
        reader = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        ::fcntl(reader, F_SETFL, O_NONBLOCK);
        sock.Attach(fd);
    }
    ~TcpPair()
    {
        // A test that closes the reader itself sets it to -1, so that the descriptor is not closed
        // a second time here.
        if (reader >= 0)
            ::close(reader);
    }
    // Everything readable now.
    std::string drain()
    {
        std::string got;
        char buf[65536];
        ssize_t n;
        // Stops at an error, at the end of the stream or when nothing is waiting. The result may
        // end in the middle of a frame, so callers append the pieces before they decode them.
        while ((n = ::recv(reader, buf, sizeof buf, 0)) > 0)
            got.append(buf, size_t(n));
        return got;
    }
};

// Frame numbers in a received stream of whole frames (-1 on a torn frame).
std::vector<int> frameNumbers(const std::string& stream, const std::map<int, size_t>& sizes)
{
    // Steps from head to head by the recorded sizes: with 70 bytes for frame 3 and 80 for frame 4,
    // heads are read at 0 and 70 and the walk ends at 150. A bad head discards the whole result
    // for {-1}; a cut last frame carries the position past the end and adds -1 after the numbers
    // found.
    std::vector<int> numbers;
    size_t at = 0;
    while (at < stream.size()) {
        int n = -1;
        if (std::sscanf(stream.c_str() + at, "F%05d:", &n) != 1 || !sizes.count(n))
            return {-1};
        numbers.push_back(n);
        at += sizes.at(n);
    }
    if (at != stream.size())
        numbers.push_back(-1);
    return numbers;
}

class MediaBufferTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(CNetThread::CreateThreadPool(4, false), 0); }
    void TearDown() override
    {
        // Goes first because the buffer releases the packets it still holds, so the count below is
        // final.
        m_buffer.reset();
        EXPECT_TRUE(m_log.allOnce()) << "created " << m_log.created << ", released " << m_log.releases.size();
        // Closing only starts a sender's end, so the pool is kept running until the live count has
        // dropped to 0.
        for (CMediaStreamSender* s : m_senders)
            s->Close();
        EXPECT_TRUE(waitUntil([] { return g_liveSenders == 0; }));
        EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);
    }

    // Puts one frame as one packet; returns its size.
    size_t put(int number, int level, size_t size, int channel = 0)
    {
        std::string bytes = frameBytes(number, level, size);
        // Stores the real length, which exceeds size when size is below the head's 10 characters.
        // A number should be used once per test, since a second put would overwrite its size.
        m_sizes[number] = bytes.size();
        CFakePacket* p = new CFakePacket(m_log, bytes);
        // The third argument, 1, completes the frame; 0 leaves it open for more packets. Put may
        // release p before it returns, so the size returned below comes from bytes.
        m_buffer->Put(p, p->size(), 1, word(level, channel));
        return bytes.size();
    }
    // Repeats the pending send pass.
    void pump() { m_buffer->Put(nullptr, 0, 0, 0); }

    // The stream is passed by address, so the pair has to stay in place while the sender uses it.
    // The sender is noted for TearDown to close, but the test still has to add it to the buffer.
    CMediaStreamSender* sender(TcpPair& pair)
    {
        CMediaStreamSender* s = new CCountedSender;
        s->SetStream(&pair.sock);
        m_senders.push_back(s);
        return s;
    }

    // Declared before m_buffer, so it is destroyed after it and is still there for packets
    // released late.
    ReleaseLog m_log;
    std::unique_ptr<CMediaBuffer> m_buffer{new CMediaBuffer};
    std::map<int, size_t> m_sizes;
    std::vector<CMediaStreamSender*> m_senders;
};

} // namespace

TEST_F(MediaBufferTest, WithoutSendersOnlyTheFrameBeingFilledIsHeld)
{
    // The count is 1 before anything is put and 0 after each completed frame, because no sender is
    // left to wait for it.
    EXPECT_EQ(m_buffer->GetFrameCount(), 1);
    for (int i = 0; i < 5; ++i) {
        put(i, 3, 100);
        EXPECT_EQ(m_buffer->GetFrameCount(), 0);
        EXPECT_EQ(m_buffer->GetBytesPut(), 0u);
    }
    EXPECT_EQ(int(m_log.releases.size()), 5);
    // A frame still being filled stays.
    m_buffer->Put(new CFakePacket(m_log, "part1"), 5, 0, word(3));
    // The flag is 0 for both parts, so they form one open frame of 5 + 5 = 10 bytes. It is still
    // held when the test ends, and TearDown then checks that both packets are released with the
    // buffer.
    m_buffer->Put(new CFakePacket(m_log, "part2"), 5, 0, word(3));
    EXPECT_EQ(m_buffer->GetFrameCount(), 1);
    EXPECT_EQ(m_buffer->GetBytesPut(), 10u);
    EXPECT_EQ(int(m_log.releases.size()), 5);
    EXPECT_EQ(m_buffer->GetChannelLevel(0), 3);
}

TEST_F(MediaBufferTest, NewSenderStartsAtKeyFrameOfItsChannel)
{
    put(0, 1, 50); // channel 0's most important level is now 1
    TcpPair pair;
    CMediaStreamSender* s = sender(pair);
    const char header[] = "HDR:";
    // Queued before the sender joins, so the four bytes have to arrive once, ahead of the first
    // frame sent.
    s->AppendHeader(header, 4);
    m_buffer->AddSender(s);
    put(1, 5, 60);
    put(2, 5, 60);
    EXPECT_EQ(pair.drain(), "");
    put(3, 1, 70);
    put(4, 5, 80);
    std::string got;
    ASSERT_TRUE(waitUntil([&] {
        got += pair.drain();
        return got.size() >= 4 + 70 + 80;
    }));
    EXPECT_EQ(got.substr(0, 4), "HDR:");
    EXPECT_EQ(frameNumbers(got.substr(4), m_sizes), (std::vector<int>{3, 4}));
    // The header area never holds more than 4096 bytes.
    std::string big(4000, 'h');
    s->AppendHeader(big.data(), 4000);
    // 4000 + 200 would make 4200 bytes. The second piece is dropped whole and not cut to the 96
    // bytes left, so 4000 header bytes and a 10-byte frame arrive.
    s->AppendHeader(big.data(), 200);
    put(5, 5, 10);
    got.clear();
    ASSERT_TRUE(waitUntil([&] {
        got += pair.drain();
        return got.size() >= 4010;
    }));
    EXPECT_EQ(got, big + frameBytes(5, 5, 10));
    m_buffer->RemoveSender(s);
}

TEST_F(MediaBufferTest, FramesAreReleasedOnlyUpToTheSlowestSender)
{
    TcpPair fast, slow(true);
    CMediaStreamSender* f = sender(fast);
    CMediaStreamSender* s = sender(slow);
    m_buffer->AddSender(f);
    m_buffer->AddSender(s);
    std::string fastGot;
    uint64_t total = 0;
    for (int i = 0; i < 40; ++i) {
        // The 40 frames make 1,200,000 bytes, more than the small pair takes while its reader
        // pauses. The fast reader is drained in each round, so only one sender falls behind.
        total += put(i, 1, 30000);
        fastGot += fast.drain();
        // The order to keep: released bytes never pass the slowest sender, and that one never
        // passes the fastest.
        EXPECT_LE(m_buffer->GetBytesReleased(), s->GetPosition());
        EXPECT_LE(s->GetPosition(), f->GetPosition());
    }
    // Shows that the slow sender really is behind; otherwise the checks in the loop would prove
    // little.
    EXPECT_LT(s->GetPosition(), total);
    EXPECT_GT(m_buffer->GetFrameCount(), 10);
    // The slow reader catches up: everything is sent and released.
    std::string slowGot;
    ASSERT_TRUE(waitUntil([&] {
        // No new frame arrives any more to start a send pass, so each round has to ask for one.
        pump();
        fastGot += fast.drain();
        slowGot += slow.drain();
        return slowGot.size() == total && fastGot.size() == total;
    }, 10000)) << slowGot.size() << " of " << total;
    EXPECT_EQ(fastGot, slowGot);
    EXPECT_EQ(m_buffer->GetBytesReleased(), total);
    EXPECT_LE(m_buffer->GetFrameCount(), 1);
    std::vector<int> expect;
    for (int i = 0; i < 40; ++i)
        expect.push_back(i);
    EXPECT_EQ(frameNumbers(slowGot, m_sizes), expect);
}

TEST_F(MediaBufferTest, DroppableFrameIsSkippedUntilTheNextKeyFrame)
{
    TcpPair slow(true);
    CMediaStreamSender* s = sender(slow);
    int sent = 0;
    // The unary plus turns the lambda into a plain function pointer, so it cannot capture sent.
    // The counter's address travels instead as the word put along with the tag packet, and frames
    // without a tag call back with null.
    s->SetSendCallback(CMediaStreamSender::SendProc(
        +[](CMediaPacket* tag, long word, uint64_t) {
            if (tag)
                *reinterpret_cast<int*>(word) += 1;
        }));
    m_buffer->AddSender(s);
    // Key frame 0 is too big for the socket: the sender stays on it.
    m_buffer->PutPacket(new CFakePacket(m_log, "tag"), reinterpret_cast<long>(&sent));
    put(0, 1, 2000000);
    put(1, 10, 100); // droppable after 10 later frames
    // These are the 10 later frames that make frame 1 droppable. They are skipped along with it
    // although their own level is 5, because the sender resumes only at key frame 12.
    for (int i = 2; i < 12; ++i)
        put(i, 5, 100);
    put(12, 1, 100); // the next key frame of channel 0
    put(13, 5, 100);
    std::string got;
    ASSERT_TRUE(waitUntil([&] {
        pump();
        got += slow.drain();
        return got.size() >= 2000000 + 200;
    }, 10000));
    EXPECT_EQ(frameNumbers(got, m_sizes), (std::vector<int>{0, 12, 13}));
    EXPECT_EQ(sent, 1); // only frame 0 carried the tag word
}

TEST_F(MediaBufferTest, WouldBlockPastTimeoutReportsOnce)
{
    CRecorder target;
    TcpPair slow(true);
    CMediaStreamSender* s = sender(slow);
    s->SetNotifyTarget(target.GetID());
    s->SetTimeout(1);
    m_buffer->AddSender(s);
    // 4 MiB that nobody reads, so the sender stays blocked for the whole test.
    put(0, 1, 4 << 20);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] {
        pump();
        return target.count(CNetHandler::MSG_SOCKET_EXCEPTION) > 0;
    }, 5000));
    // The clock starts after the put that blocks, so the time seen here can be a little under the
    // full second.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // About 100 ms of further passes while the sender is still blocked: none of them may report
    // again. The pause after the loop gives a late second message time to arrive before the count.
    for (int i = 0; i < 50; ++i) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(target.count(CNetHandler::MSG_SOCKET_EXCEPTION, s->GetID()), 1);
    EXPECT_GT(s->GetWouldBlockCount(), 0u);
    target.closeAndWait();
}

TEST_F(MediaBufferTest, FailingSenderIsRemovedAndReported)
{
    CRecorder target;
    std::unique_ptr<TcpPair> broken(new TcpPair);
    TcpPair good;
    CMediaStreamSender* b = sender(*broken);
    CMediaStreamSender* g = sender(good);
    b->SetNotifyTarget(target.GetID());
    m_buffer->AddSender(b);
    m_buffer->AddSender(g);
    put(0, 1, 100);
    // Lingering on with a time of 0 makes close reset the connection instead of ending it in
    // order, so the other end's sends fail.
    linger l{1, 0};
    ::setsockopt(broken->reader, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(broken->reader);
    broken->reader = -1;
    std::string got;
    // The failure shows only in a send made after the reset has arrived, hence many small frames
    // with pauses between them.
    for (int i = 1; i < 20; ++i) {
        put(i, 1, 100);
        got += good.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(target.waitFor(CNetHandler::MSG_SOCKET_EXCEPTION, b->GetID()));
    EXPECT_EQ(target.count(CNetHandler::MSG_SOCKET_EXCEPTION), 1);
    ASSERT_TRUE(waitUntil([&] {
        got += good.drain();
        return got.size() == 2000;
    }));
    // All 20 frames of 100 bytes are released, so the removed sender no longer holds any back.
    EXPECT_EQ(m_buffer->GetBytesReleased(), 2000u);
    target.closeAndWait();
}

TEST_F(MediaBufferTest, SlowSenderWithMoreThan70FramesStaysConsistent)
{
    TcpPair fast, slow(true);
    CMediaStreamSender* f = sender(fast);
    CMediaStreamSender* s = sender(slow);
    m_buffer->AddSender(f);
    m_buffer->AddSender(s);
    std::string fastGot;
    // Key frames every 25 frames, level-10 frames between them: the slow
    // sender falls behind, frames become droppable and are purged.
    int most = 0;
    for (int i = 0; i < 300; ++i) {
        // Frames 0, 25, 50 and so on up to 275 are key frames. The 300 frames make 1,800,000
        // bytes, far more than the small pair takes unread.
        put(i, i % 25 == 0 ? 1 : 10, 6000);
        fastGot += fast.drain();
        most = std::max(most, m_buffer->GetFrameCount());
        EXPECT_LE(m_buffer->GetFrameCount(), 71);
        EXPECT_LE(m_buffer->GetBytesReleased(), s->GetPosition());
    }
    EXPECT_GE(most, 70); // the purge ran while the slow sender was behind
    std::string slowGot;
    ASSERT_TRUE(waitUntil([&] {
        pump();
        fastGot += fast.drain();
        slowGot += slow.drain();
        // Compares positions and not received bytes: a position also moves past skipped frames, so
        // the slow sender reaches the end with fewer bytes delivered.
        return s->GetPosition() == m_buffer->GetBytesPut() && f->GetPosition() == m_buffer->GetBytesPut();
    }, 10000));
    // A position tells what was sent, not what was read, so the rest is collected once more.
    slowGot += slow.drain();
    EXPECT_EQ(m_buffer->GetBytesReleased(), m_buffer->GetBytesPut());
    std::vector<int> fastFrames = frameNumbers(fastGot, m_sizes);
    std::vector<int> slowFrames = frameNumbers(slowGot, m_sizes);
    // With no frames the loop below would pass without checking anything.
    ASSERT_FALSE(slowFrames.empty());
    EXPECT_EQ(fastFrames.size(), 300u);
    // Whole frames in increasing order; after a skipped frame the slow
    // sender resumes at a key frame.
    int last = -1;
    for (int n : slowFrames) {
        ASSERT_GT(n, last);
        // Starting from -1, frame 0 counts as no gap. After frame 40 a jump to 50 is accepted, one
        // to 45 is not.
        if (n != last + 1) {
            EXPECT_EQ(n % 25, 0) << "resumed at " << n;
        }
        last = n;
    }
    // Makes sure that frames really were skipped, so that the gap check above had something to
    // check.
    EXPECT_LT(slowFrames.size(), 300u);
    m_buffer->RemoveSender(f);
    m_buffer->RemoveSender(s);
    EXPECT_FALSE(m_buffer->HasSenders());
}
