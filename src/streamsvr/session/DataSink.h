// The receiving end of a media session: every packet received on a track's
// data channel is converted, by one transformat per wanted destination
// packet type, into frames for the procedure attached for that type; the
// sink also counts RTP loss per track for the receiver reports.
#ifndef ORVANE_STREAMSVR_SESSION_DATASINK_H
#define ORVANE_STREAMSVR_SESSION_DATASINK_H

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "infra/CallGate.h"
#include "infra/Function.h"
#include "infra/Mutex.h"
#include "streamsvr/format/MediaTrackInfo.h"
#include "streamsvr/format/Transformat.h"
#include "streamsvr/session/MediaParameter.h"

namespace Orvane {
namespace StreamSvr {

class CDataSink
{
public:
    enum { maxTracks = 8 };
    enum { optionSumVerify = 0, optionRtpNonstandard = 4 };

    // (source packet type, destination packet type) -> a transformat or null.
    typedef Infra::TFunction2<ITransformat*, int, int> TransformatCreateProc;
    // (media index, the received packet or a converted frame).
    typedef Infra::TFunction2<void, int, CMediaFrame&> PacketProc;

    // Null when the sink cannot be allocated.
    static CDataSink* create();
    // Ends every transformat and deletes the sink.
    void destroy();

    // Key 0: u32 sum-verify option; key 4: the RTP-nonstandard byte (length
    // exactly 1). Set before init.
    int setOption(int key, const void* value, int length);
    // Only the first successful call takes effect (later ones return 0).
    // Procedures attached before get their transformats here.
    int init(int srcPacketType, const MediaParameter& param, const TransformatCreateProc& createProc,
             bool trackStatistics);
    int attach(int dstPacketType, const PacketProc& proc);
    int detach(int dstPacketType);
    // Converts under the sink's lock and calls the procedures after leaving
    // it, so a procedure may attach, detach or destroy (that waits for
    // deliveries on other threads, and is finished after the delivering
    // thread's own walk); no procedure is called once detach or destroy
    // returned on another thread. 0, or -1 before init and for an index
    // outside 0..7.
    int putPacket(int index, CMediaFrame& packet);
    // Copies the track's counters and clears the lost-since-last-read word.
    // Never waits for a delivery (the counters have a lock of their own).
    int getTrackInfo(int index, MediaTrackInfo* out);
    // At most once; may come while packets arrive.
    int setMediaAdapter(MediaAdapterPtr adapter);

private:
    struct Entry
    {
        ITransformat* transformat;
        PacketProc proc;
        std::uint64_t id = 0;   // an attach of the same type later is another
        bool detached = false;  // erased once no thread delivers
        std::thread::id detachedBy = std::thread::id();
    };
    // One call of a procedure, made after the lock is left.
    struct Delivery
    {
        int type;
        std::uint64_t id;
        PacketProc proc;
        bool received;  // the received packet itself, else frame
        CMediaFrame frame;
    };
    struct Pending
    {
        int dstPacketType;
        PacketProc proc;
    };

    CDataSink();
    ~CDataSink();
    CDataSink(const CDataSink&) = delete;
    CDataSink& operator=(const CDataSink&) = delete;

    int getTransformat(int dstPacketType, ITransformat*& out);
    bool deliveringHere() const;
    // Under m_mutex.
    void eraseDetached();
    // Under the lock: leaves the walk; true when it was the last one of a
    // destroyed sink (the caller finishes it after the lock).
    bool endWalk(std::optional<Infra::CCallGate::CCall>& walk);
    void finish();
    void countLoss(int index, const std::uint8_t* data, std::uint32_t length);
    void countSequence(int index, const std::uint8_t* rtp, std::uint32_t length);

    // The source whose sequence numbers a track's loss counts.
    struct TrackSource
    {
        bool known = false;
        bool candidateSeen = false;
        std::uint32_t ssrc = 0;
        std::uint32_t candidate = 0;  // another source's SSRC seen last
    };

    int m_src_packet_type;
    MediaParameter m_media_parameter;
    Infra::CMutex m_mutex;
    TransformatCreateProc m_create_proc;
    std::atomic<bool> m_track_statistics;
    bool m_initialized;
    std::uint32_t m_sum_verify;
    std::uint8_t m_rtp_nonstandard;
    std::list<Pending> m_pending;
    std::map<int, Entry> m_proc_map;
    std::uint64_t m_next_id;
    std::atomic<std::uint64_t> m_changes{0};    // attaches and detaches, under m_mutex
    // Walks in progress (entered and left under m_mutex); closed by destroy.
    Infra::CCallGate m_walks;
    bool m_destroyed;                           // by a delivering thread
    std::mutex m_stats_mutex;                   // the counters below
    MediaTrackInfo m_track_info[maxTracks];
    TrackSource m_track_source[maxTracks];
    MediaAdapterPtr m_media_adapter;
};

}  // namespace StreamSvr
}  // namespace Orvane

#endif
