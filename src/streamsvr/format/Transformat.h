// Converters between the packet types of one media session: one stream
// parser per track (up to 8), the per-track RTP records, options and the
// optional media adapter.
#ifndef ORVANE_STREAMSVR_FORMAT_TRANSFORMAT_H
#define ORVANE_STREAMSVR_FORMAT_TRANSFORMAT_H

#include <cstdint>

#include "memory/SharedPtr.h"
#include "streamsvr/format/MediaAdapter.h"
#include "streamsvr/format/MediaFrame.h"
#include "streamsvr/format/MediaTrackInfo.h"
#include "streamsvr/format/StreamParser.h"

namespace Orvane {
namespace StreamSvr {

// Packet types of transformats and data sinks.
enum MediaPacketType
{
    packetOwnFrames = 0,
    packetOwnInterleaved = 1,
    packetRtp = 2,
    packetTsOverRtp = 3,
    packetRtpOwnFrames = 5,
    packetTs = 7,
    packetRawFrames = 8,
    packetRtmp = 10,
    packetUnset = 11
};

// Counted pointer used by one thread at a time (the count is not atomic).
template <class T>
class CountedPtr
{
public:
    CountedPtr() : m_ptr(nullptr), m_count(nullptr) {}
    explicit CountedPtr(T* p) : m_ptr(p), m_count(p ? new long(1) : nullptr) {}
    CountedPtr(const CountedPtr& o) : m_ptr(o.m_ptr), m_count(o.m_count)
    {
        if (m_count)
            ++*m_count;
    }
    CountedPtr& operator=(const CountedPtr& o)
    {
        if (this != &o) {
            CountedPtr tmp(o);
            swap(tmp);
        }
        return *this;
    }
    ~CountedPtr() { dispose(); }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    long useCount() const { return m_count ? *m_count : 0; }
    void reset() { CountedPtr().swap(*this); }
    void swap(CountedPtr& o)
    {
        T* p = m_ptr;
        m_ptr = o.m_ptr;
        o.m_ptr = p;
        long* c = m_count;
        m_count = o.m_count;
        o.m_count = c;
    }

private:
    void dispose()
    {
        if (m_count && --*m_count == 0) {
            delete m_ptr;
            delete m_count;
        }
        m_ptr = nullptr;
        m_count = nullptr;
    }

    T* m_ptr;
    long* m_count;
};

typedef Memory::TSharedPtr<IMediaAdapter> MediaAdapterPtr;

// What setParameter receives from the data sink.
struct TransformatParam
{
    std::uint32_t role;  // 0 or 1, selects the media by direction
    const char* sdp;
    std::int32_t words[3] = {};
    std::int64_t startTime = -1;  // -1: not given
};

class ITransformat
{
public:
    virtual ~ITransformat() {}
    virtual int setParameter(const TransformatParam* param);
    virtual int putPacket(int index, const CMediaFrame& frame) = 0;
    virtual int getPacket(int index, CMediaFrame& out) = 0;
    virtual int getTrackInfo(int index, MediaTrackInfo& out);
    virtual int setTrackId(int trackId, std::uint8_t channel);
    virtual void destroy() = 0;
    virtual int restorePackState(int index);
    virtual int setOption(const char* name, const void* value, int length);
    virtual int setMediaAdapter(MediaAdapterPtr adapter);
};

class CTransformat : public ITransformat
{
public:
    enum { maxTracks = 8, defaultPacketSize = 1460, failureLogPeriod = 256 };

    CTransformat();
    ~CTransformat() override;

    int putPacket(int index, const CMediaFrame& frame) override;
    int getPacket(int index, CMediaFrame& out) override;
    int getTrackInfo(int index, MediaTrackInfo& out) override;
    int setTrackId(int trackId, std::uint8_t channel) override;
    void destroy() override { delete this; }
    int setOption(const char* name, const void* value, int length) override;
    int setMediaAdapter(MediaAdapterPtr adapter) override;

    int dstPacketType() const { return static_cast<int>(m_dst_packet_type); }
    int srcPacketType() const { return static_cast<int>(m_src_packet_type); }
    std::uint32_t maxPacketSize() const { return m_max_packet_size; }
    CStreamParser* parser(int index) const { return validIndex(index) ? m_stream_parser[index].get() : nullptr; }

protected:
    static bool validIndex(int index) { return index >= 0 && index < maxTracks; }
    int create_stream_parser(int index, int srcStreamType, int dstStreamType);
    void getInterleaveParam(int index, InterleaveParam& out) const;
    // Parses the SDP text of the parameter; -1 (logged) when there is none
    // or it does not parse.
    int attachSdp(const TransformatParam* param, CSdpParser& sdp);

    std::uint32_t m_dst_packet_type;
    CountedPtr<CStreamParser> m_stream_parser[maxTracks];
    MediaTrackInfo m_track_info[maxTracks];
    std::uint32_t m_max_packet_size;
    std::uint32_t m_src_packet_type;
    std::uint32_t m_sum_verify;
    std::uint8_t m_input_failures;
    std::uint8_t m_rtp_nonstandard;
    MediaAdapterPtr m_media_adapter;
    CMediaFrame m_adapter_frame;
};

// Whether a media of the SDP is converted, by its direction and the role,
// and which track index it gets (which may be out of range). fromRtp
// selects the receiving row of the table.
bool selectTrack(const CSdpParser& sdp, int mediaIndex, std::uint32_t role, bool fromRtp, int& track);

} // namespace StreamSvr
} // namespace Orvane

#endif
