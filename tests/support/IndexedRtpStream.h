// A live H.264 stream for tools/rtspsim whose frames carry their index: one
// frame per RTP packet (a key frame every `fps`), paced at `fps`; the
// reader of that index out of a delivered frame's bytes (own frame or
// payload); and a data callback that records every live play's frames
// (the play's number as the user value) and can block play 0 once.
// Live-play isolation tests and benchmarks count lost frames and frame
// rates per play with them.
#ifndef LUMA_TESTS_SUPPORT_INDEXEDRTPSTREAM_H
#define LUMA_TESTS_SUPPORT_INDEXEDRTPSTREAM_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lumastrel/Lumastrel.h"
#include "rtspsim/RtspSim.h"

namespace LumaTest {

constexpr char kIndexMark[] = "LUMAIDX";

inline const char* indexedSdp()
{
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=indexed\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n";
}

inline RtspSim::Stream indexedStream(int frames, int fps)
{
    RtspSim::Stream s;
    for (int i = 0; i < frames; ++i) {
        std::string nal(1, static_cast<char>(i % fps == 0 ? 0x65 : 0x41));
        nal += kIndexMark;
        for (int b = 0; b < 4; ++b)
            nal += static_cast<char>((i >> (8 * b)) & 0xff);
        nal.resize(160, '\x5a');
        std::uint32_t ts = static_cast<std::uint32_t>(i) * static_cast<std::uint32_t>(90000 / fps);
        const unsigned char head[12] = {0x80, 0xe0, static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i),
                                        static_cast<unsigned char>(ts >> 24), static_cast<unsigned char>(ts >> 16),
                                        static_cast<unsigned char>(ts >> 8), static_cast<unsigned char>(ts),
                                        0x11, 0x22, 0x33, 0x44};
        s.packets.push_back(std::string(reinterpret_cast<const char*>(head), sizeof head) + nal);
        s.gapsUs.push_back(1000000 / fps);
    }
    return s;
}

// The index a frame carries, -1 when it carries none.
inline int frameIndex(const unsigned char* bytes, std::size_t size)
{
    const unsigned char* end = bytes + size;
    const unsigned char* at = std::search(bytes, end, kIndexMark, kIndexMark + sizeof kIndexMark - 1);
    if (end - at < static_cast<long>(sizeof kIndexMark - 1 + 4))
        return -1;
    const unsigned char* p = at + sizeof kIndexMark - 1;
    return p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24;
}

struct Arrival
{
    std::chrono::steady_clock::time_point at;
    int index;
};

class PlayArrivals
{
public:
    using Clock = std::chrono::steady_clock;
    explicit PlayArrivals(int plays) : m_frames(static_cast<std::size_t>(plays)) {}

    int onData(QVIX_HANDLE, int, int, const unsigned char* bytes, std::uint32_t size, QVIX_USER user)
    {
        Arrival a{Clock::now(), frameIndex(bytes, size)};
        std::unique_lock<std::mutex> lock(m_mutex);
        m_frames[static_cast<std::size_t>(user)].push_back(a);
        if (user == 0 && m_blockAsked && !m_blocked) {
            m_blocked = true;
            m_began = a.at;
            m_cond.notify_all();
            // Hang guard only: the caller releases it.
            m_cond.wait_for(lock, std::chrono::seconds(60), [&] { return m_released; });
        }
        return 1;
    }
    QVIX_DataCallBack callback() { return QVIX_DataCallBack(&PlayArrivals::onData, this); }
    // Play 0's next callback blocks until release(); false when none came
    // within 20 s. `began`: when it began.
    bool blockNext(Clock::time_point& began)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_blockAsked = true;
        bool ok = m_cond.wait_for(lock, std::chrono::seconds(20), [&] { return m_blocked; });
        began = ok ? m_began : Clock::now();
        return ok;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cond.notify_all();
    }
    std::vector<Arrival> frames(int play)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames[static_cast<std::size_t>(play)];
    }
    // The fewest frames any play has had.
    std::size_t fewest()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t n = SIZE_MAX;
        for (const auto& f : m_frames)
            n = std::min(n, f.size());
        return n;
    }
    // The latest first frame of all plays.
    Clock::time_point latestFirst()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Clock::time_point t = Clock::time_point::min();
        for (const auto& f : m_frames)
            if (!f.empty())
                t = std::max(t, f.front().at);
        return t;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::vector<Arrival>> m_frames;
    bool m_blockAsked = false;
    bool m_blocked = false;
    bool m_released = false;
    Clock::time_point m_began;
};

} // namespace LumaTest

#endif
