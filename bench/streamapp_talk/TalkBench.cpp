// Talk: the talkback separator's cut rate on 6 + 320-byte blocks beside a
// memcpy of the same pieces, and QVIX_TalkSendData of 320-byte blocks to the
// talk test device beside a plain send loop of the same blocks to it.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "streamapp/HttpTalkbackStreamSeparator.h"

#include "support/TalkPeer.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace {

using LumaTest::TalkPeer;

// Measures talk audio in two pairs, each a library path and its floor. The first pair walks one
// prebuilt stream of blocks in pieces of a given size, so only the cutting differs from the plain
// copy. The second pair sends equal blocks to a peer with the same script, and a run succeeds only
// if that peer has counted every block. The peer runs inside the benchmark, so the timed loop
// holds just the sends, and the wait for the count comes after it.
const std::size_t kBlocks = 1000;

// Built once, on the first call, which both users make before their timed loop. At 326 bytes a
// block, the stream is 326000 bytes long.
const std::string& blockStream()
{
    static const std::string s = [] {
        std::string out;
        for (std::size_t i = 0; i < kBlocks; ++i)
            out += LumaTest::talkBlock(std::string(320, static_cast<char>(i)));
        return out;
    }();
    return s;
}

void BM_TalkSeparator(benchmark::State& state)
{
    const std::string& bytes = blockStream();
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    // One separator serves all iterations. The stream holds whole blocks only, so each pass starts
    // on a block boundary, while pieces within a pass end anywhere: 1460 bytes are four blocks and
    // 156 bytes of the fifth.
    Orvane::StreamApp::CHttpTalkbackStreamSeparator sep;
    std::size_t units = 0;
    for (auto _ : state) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            int room = 0;
            // The separator lends its own buffer and reports the free room; separate() is then
            // told how many bytes were written there. Ask again for every piece, as position and
            // room can change after a cut.
            std::uint8_t* buf = sep.GetBuffer(&room);
            // Clipped to the piece size, the rest of the stream and the room. With pieces of 1460
            // and enough room, 223 full ones are followed by a last one of 420 bytes.
            std::size_t n = std::min({piece, bytes.size() - off, static_cast<std::size_t>(room)});
            std::memcpy(buf, bytes.data() + off, n);
            off += n;
            int count = sep.separate(static_cast<int>(n));
            if (count < 0) {
                state.SkipWithError("separate failed");
                return;
            }
            // Summed over all iterations; kIsRate later divides the total by the elapsed time.
            units += static_cast<std::size_t>(count);
        }
    }
    benchmark::DoNotOptimize(units);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(units), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TalkSeparator)->Arg(1460)->Arg(32768);

// The same pieces copied into a 32 KiB buffer, nothing cut.
void BM_MemcpyBaseline(benchmark::State& state)
{
    const std::string& bytes = blockStream();
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    std::vector<char> buffer(32768);
    for (auto _ : state) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            std::size_t n = std::min({piece, bytes.size() - off, buffer.size()});
            std::memcpy(buffer.data(), bytes.data() + off, n);
            // Nothing reads the buffer, so this makes the compiler treat the copied bytes as used
            // and keep the memcpy.
            benchmark::ClobberMemory();
            off += n;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MemcpyBaseline)->Arg(1460)->Arg(32768);

// Shared by both send benchmarks, so the cost on the receiving side is the same for the library
// and the plain socket.
TalkPeer::Script countingDevice()
{
    TalkPeer::Script s;
    s.answers = {LumaTest::talkOk()};
    s.record = false;
    return s;
}

void BM_TalkSendData(benchmark::State& state)
{
    QVIX_Init();
    DevSim::Server sim;
    TalkPeer peer({countingDevice()});
    int error = 0;
    QVIX_HANDLE login = 0;
    // The login is tried only if the simulator started, and a handle of 0 means it failed. The
    // peer's port is passed along so that talk connects to the peer.
    if (!sim.start() ||
        !(login = QVIX_LoginEx("127.0.0.1", sim.port(), "admin", "admin123", 0, 0, 0, peer.port(), &error))) {
        state.SkipWithError("no login");
        return;
    }
    QVIX_HANDLE talk = QVIX_StartTalkEx(login, 0, nullptr, 0);
    // Retries a one-byte send until it is accepted, which shows that talk is up before timing
    // starts. That byte reaches the peer as a block of its own, hence the sent + 1 in the final
    // wait.
    if (!LumaTest::waitUntil([&] { return QVIX_TalkSendData(talk, "x", 1) == 1; })) {
        state.SkipWithError("talk not started");
        return;
    }
    char audio[320] = {0};
    std::size_t sent = 0;
    for (auto _ : state) {
        // The return value is the number of audio bytes taken, without the block header, so
        // anything but 320 ends the run.
        if (QVIX_TalkSendData(talk, audio, sizeof audio) != 320) {
            state.SkipWithError("send refused");
            break;
        }
        ++sent;
    }
    // Counted once the device has read them all.
    if (!LumaTest::waitUntil([&] { return peer.blockCount(0) >= sent + 1; }, 20000))
        state.SkipWithError("blocks missing at the device");
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    QVIX_StopTalkEx(talk);
    QVIX_Logout(login);
    QVIX_Cleanup();
}
// Real time is used because a send can wait for the receiver, and CPU time would leave that out
// and overstate the rate.
BENCHMARK(BM_TalkSendData)->UseRealTime()->MinTime(2.0);

// The same 6 + 320-byte blocks written with one send() each on a plain
// blocking socket (default options, as the library's) to the same device.
void BM_PlainSendBaseline(benchmark::State& state)
{
    TalkPeer peer({countingDevice()});
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(peer.port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect");
        return;
    }
    std::string request = "POST /videotalk HTTP/1.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Built once outside the loop, so the loop times nothing but send().
    std::string block = LumaTest::talkBlock(std::string(320, '\0'));
    std::size_t sent = 0;
    for (auto _ : state) {
        // A blocking send normally takes the whole block; a short count is treated as an error,
        // since the next block would then start in the middle of this one.
        if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(block.size())) {
            state.SkipWithError("send");
            break;
        }
        ++sent;
    }
    // No extra block here, unlike in the library's run, as no probe was sent first.
    if (!LumaTest::waitUntil([&] { return peer.blockCount(0) >= sent; }, 20000))
        state.SkipWithError("blocks missing at the device");
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    ::close(fd);
}
BENCHMARK(BM_PlainSendBaseline)->UseRealTime()->MinTime(2.0);

} // namespace
