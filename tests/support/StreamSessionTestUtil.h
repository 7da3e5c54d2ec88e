// Helpers of the session-layer tests: UDP sockets on loopback, a collector
// of what a transport or sink delivers, RTP packet bytes, media-library log
// capture and fakes of the streams a data source drives.
#ifndef LUMA_TESTS_SUPPORT_STREAMSESSIONTESTUTIL_H
#define LUMA_TESTS_SUPPORT_STREAMSESSIONTESTUTIL_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/CommonTestSupport.h"

#include "support/NetTestUtil.h"
#include "streamsvr/format/FrameInfo.h"
#include "streamsvr/format/MediaFrame.h"
#include "streamsvr/format/Transformat.h"
#include "streamsvr/session/FrameState.h"
#include "streamsvr/session/LiveDataSource.h"
#include "streamsvr/session/VodDataSource.h"

namespace SessionTest {

typedef std::vector<std::uint8_t> Bytes;

inline sockaddr_in loopback(const char* host, std::uint16_t port)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// A UDP socket bound to host:0 (non-blocking off); its port through *port.
inline int udpSocket(const char* host, std::uint16_t* port = nullptr)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(host, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (port)
        *port = ntohs(a.sin_port);
    return fd;
}

inline bool sendTo(int fd, const Bytes& b, std::uint16_t port, const char* host = "127.0.0.1")
{
    sockaddr_in a = loopback(host, port);
    return ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(b.size());
}

// An RTP packet: version 2, payload type 96, the sequence and SSRC, then
// payload bytes of the given size.
inline Bytes rtpPacket(std::uint16_t seq, std::uint32_t ssrc = 0x11223344, std::size_t payload = 8)
{
    Bytes b = {0x80, 96, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0, 0, 0, 0,
               static_cast<std::uint8_t>(ssrc >> 24), static_cast<std::uint8_t>(ssrc >> 16),
               static_cast<std::uint8_t>(ssrc >> 8), static_cast<std::uint8_t>(ssrc)};
    for (std::size_t i = 0; i < payload; ++i)
        b.push_back(static_cast<std::uint8_t>(i));
    return b;
}

inline Bytes interleaved(const Bytes& p, std::uint8_t channel = 0)
{
    Bytes b = {'$', channel, static_cast<std::uint8_t>(p.size() >> 8), static_cast<std::uint8_t>(p.size())};
    b.insert(b.end(), p.begin(), p.end());
    return b;
}

inline Orvane::StreamSvr::CMediaFrame frameOf(const Bytes& b)
{
    Orvane::StreamSvr::CMediaFrame f(static_cast<std::uint32_t>(b.size() ? b.size() : 1), 0);
    f.resize(static_cast<std::uint32_t>(b.size()));
    if (!b.empty())
        std::memcpy(f.getBuffer(), b.data(), b.size());
    return f;
}

inline std::uint16_t rtpSequence(const Bytes& b)
{
    return b.size() >= 4 ? static_cast<std::uint16_t>(b[2] << 8 | b[3]) : 0;
}

// text2pcap's hex dump of one direction ("I" the server's, "O" ours).
inline std::string hexDump(const Bytes& d, char direction)
{
    std::string s(1, direction);
    s += "\n";
    char line[80];
    for (std::size_t i = 0; i < d.size(); i += 16) {
        int n = std::snprintf(line, sizeof line, "%06zx", i);
        for (std::size_t k = i; k < d.size() && k < i + 16; ++k)
            n += std::snprintf(line + n, sizeof line - n, " %02x", d[k]);
        s += line;
        s += "\n";
    }
    return s;
}

// Cuts what the far end read into '$' packets and text messages; false on
// anything else (a command inside a packet breaks the framing).
inline bool cutStream(const Bytes& s, std::vector<Bytes>& packets, std::vector<std::string>& texts)
{
    std::size_t at = 0;
    while (at < s.size()) {
        if (s[at] == '$') {
            if (at + 4 > s.size())
                return false;
            std::size_t len = static_cast<std::size_t>(s[at + 2] << 8 | s[at + 3]);
            if (at + 4 + len > s.size())
                return false;
            packets.push_back(Bytes(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + 4 + len)));
            at += 4 + len;
            continue;
        }
        std::string rest(s.begin() + static_cast<long>(at), s.end());
        if (rest.compare(0, 13, "SET_PARAMETER") != 0 && rest.compare(0, 13, "GET_PARAMETER") != 0)
            return false;
        std::size_t end = rest.find("\r\n\r\n");
        if (end == std::string::npos)
            return false;
        texts.push_back(rest.substr(0, end + 4));
        at += end + 4;
    }
    return true;
}

// What the media-library log printed (standard error) while f ran.
// What a delegate of (channel or index, frame) received, in order.
class CCollector
{
public:
    struct Item
    {
        int channel;
        bool valid;
        Bytes bytes;
    };
    void onData(int channel, Orvane::StreamSvr::CMediaFrame& f)
    {
        Item it = {channel, f.valid(), Bytes()};
        if (f.valid() && f.getBuffer())
            it.bytes.assign(f.getBuffer(), f.getBuffer() + f.size());
        std::lock_guard<std::mutex> g(m_mutex);
        m_items.push_back(it);
    }
    std::vector<Item> items()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_items;
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_items.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_items.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<Item> m_items;
};

// A frame procedure that takes until opened (at most 20 s): a slow
// application callback.
struct Gate
{
    void onData(int, Orvane::StreamSvr::CMediaFrame&)
    {
        ++entered;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!open.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<int> entered{0};
    std::atomic<bool> open{false};
};

using namespace Orvane::StreamSvr;

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A packet-backed frame of the bytes with a frame header of the type.
inline Orvane::StreamSvr::CMediaFrame typedFrame(const Bytes& b, int type)
{
    Orvane::StreamSvr::CMediaFrame f = frameOf(b);
    f.setType(type);
    return f;
}

inline Bytes bytesOf(const CMediaFrame& f)
{
    const std::uint8_t* p = f.getBuffer();
    return p ? Bytes(p, p + f.size()) : Bytes();
}

// A converter for the create procedure: every packet gives `frames` copies
// of itself (0: nothing to deliver); keeps the adapter it is handed, as the
// library's transformats do.
class CFakeTransformat : public Orvane::StreamSvr::ITransformat
{
public:
    static inline std::atomic<int> alive{0};
    explicit CFakeTransformat(int frames) : m_frames(frames), m_left(0) { ++alive; }
    ~CFakeTransformat() override { --alive; }
    int putPacket(int, const CMediaFrame& frame) override
    {
        m_last = frame;
        m_left = m_frames;
        return m_frames > 0 ? 1 : 0;
    }
    int getPacket(int, CMediaFrame& out) override
    {
        if (m_left == 0)
            return -1;
        --m_left;
        out = m_last;
        return 0;
    }
    int setMediaAdapter(Orvane::StreamSvr::MediaAdapterPtr adapter) override
    {
        m_adapter = adapter;
        return 0;
    }
    void destroy() override { delete this; }

private:
    int m_frames;
    int m_left;
    CMediaFrame m_last;
    Orvane::StreamSvr::MediaAdapterPtr m_adapter;
};

// Records the frame-information events of a frame state: (channel,
// sequence) of each frame reported sent.
struct FrameInfoLog : public Orvane::StreamSvr::IMediaEventObserver
{
    std::int32_t onSessionEvent(std::int32_t event, Orvane::StreamSvr::MediaEventInfo* info) override
    {
        if (event != Orvane::StreamSvr::CFrameState::eventFrameInfo)
            return 0;
        const Orvane::StreamSvr::CFrameInfo::Timing& t =
            const_cast<Orvane::StreamSvr::CFrameInfo*>(static_cast<const Orvane::StreamSvr::CFrameInfo*>(info->data))->timing();
        std::lock_guard<std::mutex> g(mutex);
        frames.push_back(std::make_pair(t.channelId, t.sequence));
        return 0;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> snapshot()
    {
        std::lock_guard<std::mutex> g(mutex);
        return frames;
    }
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> frames;
};

// Records what one consumer of a data source receives.
struct Consumer
{
    void onData(int index, CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(mutex);
        indexes.push_back(index);
        frames.push_back(f);
    }
    DataSourceDataProc proc() { return DataSourceDataProc(&Consumer::onData, this); }
    std::size_t count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return frames.size();
    }
    std::mutex mutex;
    std::vector<int> indexes;
    std::vector<CMediaFrame> frames;
};

// Records the events of a data source.
struct EventLog
{
    void onEvent(int e, const MediaParameter& p)
    {
        std::lock_guard<std::mutex> g(mutex);
        events.push_back(e);
        texts.push_back(p.text);
    }
    DataSourceEventProc proc() { return DataSourceEventProc(&EventLog::onEvent, this); }
    std::vector<int> snapshot()
    {
        std::lock_guard<std::mutex> g(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<int> events;
    std::vector<std::string> texts;
};

// A live stream driven by the test: raise events and frames by hand.
class FakeLiveStream : public ILiveStreamSource
{
public:
    explicit FakeLiveStream(int packetType = 0, std::atomic<int>* destroyed = nullptr)
        : packetType(packetType), destroyed(destroyed)
    {
        info.clear();
    }
    int init(EventProc proc) override
    {
        eventProc = proc;
        ++inits;
        if (eventInInit >= 0)
            proc(eventInInit, info);
        return initResult;
    }
    int start(DataProc proc) override
    {
        {
            std::lock_guard<std::mutex> g(procMutex);
            dataProc = proc;
        }
        ++starts;
        return startResult;
    }
    int stop() override
    {
        ++stops;
        return 0;
    }
    int setIFrame() override
    {
        ++iframes;
        return supportIFrame ? 0 : ILiveStreamSource::setIFrame();
    }
    int getPacketType() override { return packetType; }
    int getTrackValues(std::uint32_t* values, std::uint32_t* count) override
    {
        if (trackValues.empty())
            return ILiveStreamSource::getTrackValues(values, count);
        std::uint32_t n = 0;
        for (; n < trackValues.size() && n < *count; ++n)
            values[n] = trackValues[n];
        *count = n;
        return 0;
    }
    int enableMedia(int) override { return 0; }
    int disableMedia(int) override { return 0; }
    void destroy() override
    {
        if (destroyed)
            ++*destroyed;
        delete this;
    }
    void raise(int e, const std::string& sdp = std::string())
    {
        std::snprintf(info.text, sizeof(info.text), "%s", sdp.c_str());
        eventProc(e, info);
    }
    void deliver(int index, CMediaFrame f)
    {
        DataProc proc;
        {
            std::lock_guard<std::mutex> g(procMutex);
            proc = dataProc;
        }
        if (!proc.empty())
            proc(index, f);
    }

    int packetType;
    std::atomic<int>* destroyed;
    LiveStreamInfo info;
    EventProc eventProc;
    DataProc dataProc;
    std::mutex procMutex;
    int eventInInit = -1;
    int initResult = 0;
    int startResult = 0;
    bool supportIFrame = true;
    std::vector<std::uint32_t> trackValues;
    std::atomic<int> inits{0}, starts{0}, stops{0}, iframes{0};
};

}  // namespace SessionTest

#endif
