/*
 * Takes the packets of one source and hands them to attached procedures, each in the packet type
 * it asked for. Before init, attach only stores requests; init turns them into map entries with
 * their transformats. putPacket converts under m_mutex, collects the results, and calls the
 * procedures after releasing it, so they may detach or destroy the sink. Such a pass is a walk,
 * counted by m_walks: entries detached meanwhile are only marked, and the last walk to end erases
 * them and, if asked, the sink. Loss counters have a lock of their own.
 */
#include "streamsvr/session/DataSink.h"

#include <cstring>
#include <new>
#include <optional>

#include "component/ComponentHelper.h"
#include "streamsvr/format/RtpHeader.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/StreamParseCreater.h"

namespace Orvane {
namespace StreamSvr {

namespace {

// The pairs the media library's own transformats convert.
bool libraryPair(int s, int d)
{
    return (s == packetRtp && d == packetOwnFrames) || (s == packetOwnFrames && d == packetRtp) ||
           (s == packetOwnInterleaved && d == packetRtp) || (s == packetRtpOwnFrames && d == packetOwnFrames) ||
           (s == packetRtp && d == packetRawFrames);
}


}  // namespace

// Returns null when memory runs out. The sink deletes itself in finish(), so it must live on the
// heap and be released through destroy().
CDataSink* CDataSink::create()
{
    return new (std::nothrow) CDataSink();
}

// Entry ids start at 1, which lets putPacket use 0 for no entry.
CDataSink::CDataSink()
    : m_src_packet_type(0), m_track_statistics(false), m_initialized(false), m_sum_verify(0), m_rtp_nonstandard(0),
      m_next_id(1), m_destroyed(false)
{
    std::memset(m_track_info, 0, sizeof m_track_info);
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "create data sink,m_src_packet_type=%d \n", m_src_packet_type);
}

CDataSink::~CDataSink()
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "destroy data sink \n");
}

bool CDataSink::deliveringHere() const
{
    return m_walks.runningHere();
}

// Call with m_mutex held and no walk running, since a walk may still be using a transformat.
// Entries for the source's own packet type have none to destroy.
void CDataSink::eraseDetached()
{
    for (std::map<int, Entry>::iterator it = m_proc_map.begin(); it != m_proc_map.end();) {
        if (!it->second.detached) {
            ++it;
            continue;
        }
        if (it->second.transformat)
            it->second.transformat->destroy();
        it = m_proc_map.erase(it);
    }
}

// The last step of a sink's life, reached from destroy() or from the last walk. The inner scope
// matters: the guard must release m_mutex before the delete takes the mutex away. Callers must not
// hold the lock and must not touch a member afterwards.
void CDataSink::finish()
{
    {
        Infra::CGuard guard(m_mutex);
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "data sink proc map size: %d\n", static_cast<int>(m_proc_map.size()));
        for (std::map<int, Entry>::iterator it = m_proc_map.begin(); it != m_proc_map.end(); ++it)
            if (it->second.transformat)
                it->second.transformat->destroy();
        m_proc_map.clear();
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "data sink proc num: %d\n", static_cast<int>(m_proc_map.size()));
    }
    delete this;
}

// Marks every entry detached and closes the gate, so later packets are turned away. On an outside
// thread it then waits for running walks and deletes the sink. The wait comes after the lock is
// released, because a walk needs that lock to end.
void CDataSink::destroy()
{
    {
        Infra::CGuard guard(m_mutex);
        for (std::map<int, Entry>::iterator it = m_proc_map.begin(); it != m_proc_map.end(); ++it) {
            it->second.detached = true;
            it->second.detachedBy = std::this_thread::get_id();
            it->second.proc = PacketProc();
        }
        ++m_changes;
        m_walks.close();
        // A thread that is inside a walk would wait for itself forever. It leaves a flag instead,
        // and the sink lives until endWalk reports the last walk over.
        if (deliveringHere()) {
            // From a procedure: the walks in progress end it.
            m_destroyed = true;
            return;
        }
    }
    m_walks.wait();
    finish();
}

// Options are kept here and read when getTransformat makes a library transformat, so a change does
// not reach those already made. An unknown key, a null value or a wrong length returns -1.
int CDataSink::setOption(int key, const void* value, int length)
{
    if (value == nullptr || length < 1)
        return -1;
    if (key == optionSumVerify) {
        if (length < static_cast<int>(sizeof m_sum_verify))
            return -1;
        std::memcpy(&m_sum_verify, value, sizeof m_sum_verify);
        return 0;
    }
    if (key == optionRtpNonstandard) {
        if (length != 1) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid MEDIA_SESSION_RTP_NONSTANDARD len:%d \n", length);
            return -1;
        }
        m_rtp_nonstandard = *static_cast<const std::uint8_t*>(value);
        return 0;
    }
    return -1;
}

// The first success fixes the source type and parameters; further calls return 0 and change
// nothing. If a transformat cannot be made the sink stays uninitialized, with the entries made so
// far left in the map, and init may be called again.
int CDataSink::init(int srcPacketType, const MediaParameter& param, const TransformatCreateProc& createProc,
                    bool trackStatistics)
{
    Infra::CGuard guard(m_mutex);
    if (m_initialized) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "data sink has been initializated already. \n");
        return 0;
    }
    m_src_packet_type = srcPacketType;
    m_media_parameter = param;
    m_create_proc = createProc;
    m_track_statistics = trackStatistics;
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "datasink init, src_type=%d, transformatCreateProc=%d\n",
                      srcPacketType, createProc.empty() ? 1 : 0);
    for (std::list<Pending>::iterator it = m_pending.begin(); it != m_pending.end(); ++it) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "attach with src_packet_type %d and dst_packet_type %d \n",
                          m_src_packet_type, it->dstPacketType);
        if (m_proc_map.count(it->dstPacketType))
            continue;  // moved by an earlier init that failed later on
        ITransformat* t = nullptr;
        if (getTransformat(it->dstPacketType, t) < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get_transformat %d to %d for m_stream_sink failed. \n",
                              m_src_packet_type, it->dstPacketType);
            return -1;
        }
        // The fresh id tells this entry from an earlier or later one of the same packet type,
        // which putPacket checks before it delivers.
        Entry e = {t, it->proc, m_next_id++};
        m_proc_map[it->dstPacketType] = e;
        ++m_changes;
    }
    m_initialized = true;
    return 0;
}

// One procedure per packet type; a second returns -1. Before init the request is only stored, so a
// missing conversion shows up as a failure of init and not here.
int CDataSink::attach(int dstPacketType, const PacketProc& proc)
{
    Infra::CGuard guard(m_mutex);
    if (!m_initialized) {
        for (std::list<Pending>::iterator it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (it->dstPacketType == dstPacketType) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "data sink has attached to this packettype:%d\n",
                                  dstPacketType);
                return -1;
            }
        }
        Pending p = {dstPacketType, proc};
        m_pending.push_back(p);
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "data sink not initialized, store dst_packet_type %d \n",
                          dstPacketType);
        return 0;
    }
    // An entry that is detached but not yet erased still counts, so a procedure that detaches its
    // type cannot attach it again within the same walk.
    if (m_proc_map.count(dstPacketType)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "data sink has attached to this packettype:%d\n", dstPacketType);
        return -1;
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "attach with src_packet_type %d and dst_packet_type %d \n",
                      m_src_packet_type, dstPacketType);
    ITransformat* t = nullptr;
    if (getTransformat(dstPacketType, t) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get_transformat %d to %d for m_stream_sink failed. \n",
                          m_src_packet_type, dstPacketType);
        return -1;
    }
    Entry e = {t, proc, m_next_id++};
    m_proc_map[dstPacketType] = e;
    ++m_changes;
    return 0;
}

// When this returns on a thread outside any walk, the procedure is no longer running and will not
// be called again. Called from a procedure it returns at once, and putPacket drops that entry's
// remaining frames.
int CDataSink::detach(int dstPacketType)
{
    {
        Infra::CGuard guard(m_mutex);
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "detach packet_type %d \n", dstPacketType);
        std::map<int, Entry>::iterator it = m_proc_map.find(dstPacketType);
        if (it == m_proc_map.end() || it->second.detached) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "data sink has no this type %d transformat object!\n",
                              dstPacketType);
            return -1;
        }
        it->second.detached = true;
        it->second.detachedBy = std::this_thread::get_id();
        it->second.proc = PacketProc();
        // Makes walks in progress leave their lock-free path and look the entry up again.
        ++m_changes;
        if (m_walks.running() == 0) {
            eraseDetached();
            return 0;
        }
        // From a procedure: its own walk still uses the entry; the last walk
        // erases it.
        if (deliveringHere())
            return 0;
    }
    // Another thread may be inside this procedure: it ends first.
    m_walks.wait();
    // The lock was free during the wait, so another packet may have started a walk. That walk then
    // does the erasing when it ends.
    Infra::CGuard guard(m_mutex);
    if (m_walks.running() == 0)
        eraseDetached();
    return 0;
}

// Runs in two phases. Under the lock every live entry's transformat gets the packet and its
// finished frames are gathered in out; then the procedures are called without the lock. Returns -1
// before init or for a bad track index, otherwise 0, even when no frame came out.
int CDataSink::putPacket(int index, CMediaFrame& packet)
{
    std::vector<Delivery> out;
    std::uint64_t changes = 0;
    std::optional<Infra::CCallGate::CCall> walk;
    bool ended = false;
    {
        Infra::CGuard guard(m_mutex);
        if (!m_initialized) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "data sink has not been initilized!\n");
            return -1;
        }
        if (index < 0 || index >= maxTracks)
            return -1;
        // Entered under the same lock that detach and destroy take, so they either see this walk
        // running or have already changed the entries it is about to read.
        walk.emplace(m_walks);
        if (!*walk)
            return 0;  // destroyed meanwhile (a walk not entered leaves nothing)
        for (std::map<int, Entry>::iterator it = m_proc_map.begin(); it != m_proc_map.end(); ++it) {
            Entry& e = it->second;
            if (e.detached)
                continue;
            // Source and destination types are equal: the received packet itself is delivered,
            // marked by received, with an empty frame as filler.
            if (e.transformat == nullptr) {
                out.push_back(Delivery{it->first, e.id, e.proc, true, CMediaFrame()});
                continue;
            }
            // Only a result of 1 means that frames are ready to be fetched.
            if (e.transformat->putPacket(index, packet) != 1)
                continue;
            // One frame object for the whole drain: a transformat counts the
            // frame it handed out last time when asked for the next.
            CMediaFrame frame;
            while (e.transformat->getPacket(index, frame) == 0)
                out.push_back(Delivery{it->first, e.id, e.proc, false, frame});
        }
        // Under the sink's lock, which keeps the sink alive meanwhile; the
        // counters' own lock keeps their readers from waiting for deliveries.
        if (m_track_statistics)
            countLoss(index, packet.getBuffer(), packet.size());
        // Taken while the lock is still held, so it matches exactly the entries gathered in out.
        changes = m_changes.load();
        // Most packets complete no frame: nothing to call, the walk ends here.
        if (out.empty())
            ended = endWalk(walk);
    }
    if (out.empty()) {
        // finish() locks m_mutex and deletes the sink, so it has to wait until the guard's scope
        // has closed.
        if (ended)
            finish();
        return 0;
    }

    // A procedure detached before its first frame of this packet gets none.
    // Once it had one it gets the packet's other frames too, unless it was
    // detached on this thread (from a procedure): a detach on another thread
    // waits for this walk anyway.
    std::uint64_t group = 0;
    // group is the id of the entry being served, skip the decision for it. Take an entry with
    // three frames: if another thread detaches it after the first, the other two are still
    // delivered; if its own procedure does, they are skipped. An entry detached before its first
    // frame is skipped whole.
    bool skip = false;
    for (Delivery& d : out) {
        // Nothing attached or detached since the walk took the entries: no
        // lock needed to know every one still stands.
        if (m_changes.load() == changes) {
            group = d.id;
            skip = false;
        } else {
            Infra::CGuard guard(m_mutex);
            std::map<int, Entry>::iterator it = m_proc_map.find(d.type);
            // A different id means the type was detached and attached anew; these frames belong to
            // the old entry.
            bool gone = it == m_proc_map.end() || it->second.id != d.id;
            bool detached = !gone && it->second.detached;
            if (d.id != group) {
                group = d.id;
                skip = gone || detached;
            } else if (gone || (detached && it->second.detachedBy == std::this_thread::get_id())) {
                skip = true;
            }
        }
        if (!skip && !d.proc.empty())
            d.proc(index, d.received ? packet : d.frame);
    }

    bool last = false;
    {
        Infra::CGuard guard(m_mutex);
        last = endWalk(walk);
    }
    if (last)
        finish();
    return 0;
}

// Call with m_mutex held. Leaves the walk and, if it was the last, erases detached entries. True
// means destroy() was called from a procedure and the caller must run finish() once the lock is
// released.
bool CDataSink::endWalk(std::optional<Infra::CCallGate::CCall>& walk)
{
    walk.reset();
    if (m_walks.running() != 0)
        return false;
    eraseDetached();
    return m_destroyed;
}

void CDataSink::countSequence(int index, const std::uint8_t* rtp, std::uint32_t length)
{
    // Only RTP of the track's source counts: a packet that is no RTP, or one
    // of another source while the track's goes on, changes no counter. A new
    // source is taken on its second packet in a row, its numbers from there.
    RtpHeaderLayout layout;
    if (!readRtpHeader(rtp, static_cast<int>(length), layout))
        return;
    MediaTrackInfo& track = m_track_info[index];
    TrackSource& source = m_track_source[index];
    std::uint32_t ssrc = getBe32(rtp + 8);
    std::uint16_t sequence = getBe16(rtp + 2);
    if (source.known && ssrc != source.ssrc) {
        // A first packet from a new source is only remembered. A packet of the known source in
        // between clears the candidate, so stray packets never switch the track.
        if (!source.candidateSeen || ssrc != source.candidate) {
            source.candidate = ssrc;
            source.candidateSeen = true;
            return;
        }
        // 0 stands for no previous number, so the jump between two sources is not counted as loss.
        track.lastSequence = 0;
    }
    source.known = true;
    source.ssrc = ssrc;
    source.candidateSeen = false;
    if (track.lastSequence != 0) {
        // The signed 16-bit difference copes with wrap-around: from 65535 to 2 it is 3, so two
        // packets are missing. A late or repeated packet gives zero or less and adds nothing.
        std::int16_t delta = static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - track.lastSequence));
        if (delta > 1) {
            track.lostSinceLastRead += static_cast<std::uint32_t>(delta - 1);
            track.lostTotal += static_cast<std::uint32_t>(delta - 1);
        }
    }
    track.lastSequence = sequence;
}

// Accepts a bare RTP packet or a run of interleaved blocks. The first byte tells them apart: RTP
// version 2 starts with 0x80 to 0xBF, never with '$' (0x24). The channel byte is not read; all
// blocks count for the given track.
void CDataSink::countLoss(int index, const std::uint8_t* data, std::uint32_t length)
{
    if (data == nullptr)
        return;
    std::lock_guard<std::mutex> guard(m_stats_mutex);
    if (length == 0 || data[0] != '$') {
        countSequence(index, data, length);
        return;
    }
    // Interleaved blocks {'$', channel, u16 length, RTP packet}; a block
    // that runs past the data ends the walk.
    std::uint32_t remaining = length;
    while (remaining >= 4) {
        // The length field excludes the 4-byte prefix: 100 there makes a block of 104. An empty
        // block still advances by 4, so the loop ends.
        std::uint32_t block = getBe16(data + 2) + 4u;
        if (block > remaining)
            break;
        countSequence(index, data + 4, block - 4);
        remaining -= block;
        data += block;
    }
}

// Reading resets lostSinceLastRead, while lostTotal keeps growing. Two readers of one track would
// therefore split the recent losses between them. Returns -1 when init did not turn statistics on.
int CDataSink::getTrackInfo(int index, MediaTrackInfo* out)
{
    std::lock_guard<std::mutex> guard(m_stats_mutex);
    if (!m_track_statistics || out == nullptr || index < 0 || index >= maxTracks) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid use of data sink's get track info!\n");
        return -1;
    }
    *out = m_track_info[index];
    m_track_info[index].lostSinceLastRead = 0;
    return 0;
}

// Can be set once; a second adapter is refused with -1. Transformats already in the map receive it
// here, library ones made later in getTransformat.
int CDataSink::setMediaAdapter(MediaAdapterPtr adapter)
{
    // The application may set it while packets arrive and others attach.
    Infra::CGuard guard(m_mutex);
    if (m_media_adapter.get()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "media adapter existed\n");
        return -1;
    }
    m_media_adapter = adapter;
    for (std::map<int, Entry>::iterator it = m_proc_map.begin(); it != m_proc_map.end(); ++it)
        if (it->second.transformat)
            it->second.transformat->setMediaAdapter(m_media_adapter);
    return 0;
}

// Call with m_mutex held, as init and attach do. On success out is the caller's to store and later
// destroy, or null when the types are equal and no conversion is needed. Pairs the library knows
// go to its creator; the rest go to the procedure given to init.
int CDataSink::getTransformat(int dstPacketType, ITransformat*& out)
{
    int s = m_src_packet_type;
    int d = dstPacketType;
    out = nullptr;
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "get transformat, srcpktType=%d, dstpktType=%d \n", s, d);
    if (s == d)
        return 0;
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "transformat create proc=%d\n", m_create_proc.empty() ? 1 : 0);
    if (libraryPair(s, d)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "createTransformat %d:%d \n", s, d);
        Component::TComPtr<IStreamParseCreater> creater =
            Component::createComponentObject<IStreamParseCreater>("IStreamSvrStreamParseCreater", "Local");
        if (!creater) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                              "<srcPacketType:%d, dstPacketType:%d> createComponentObject<IStreamParseCreater>  "
                              "failed!\n",
                              s, d);
            return -1;
        }
        ITransformat* t = creater->createTransformat(s, d);
        if (t == nullptr) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get transformat failed for src(%d), dst(%d)\n", s, d);
            return -1;
        }
        t->setOption("setOptimizingForSumVerify", &m_sum_verify, 4);
        if (m_rtp_nonstandard)
            t->setOption("SetRtpNonstandard", &m_rtp_nonstandard, 1);
        if (m_media_adapter.get())
            t->setMediaAdapter(m_media_adapter);
        TransformatParam param = m_media_parameter.toTransformatParam();
        if (t->setParameter(&param) < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "data sink transformat  set param failed!\n");
            // Not in the map yet, so nobody else would release it.
            t->destroy();
            return -1;
        }
        out = t;
        return 0;
    }
    ITransformat* t = nullptr;
    if (!m_create_proc.empty()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "get transformat, srcpktType=%d, dstpktType=%d\n", s, d);
        // Runs with the sink's lock held. The result is used as it comes: no option, adapter or
        // parameter is set on it here.
        t = m_create_proc(s, d);
    }
    if (t == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "data sink get transformat failed!m_src_packet_type=%d, dstPkttype=%d\n", s, d);
        return -1;
    }
    out = t;
    return 0;
}

}  // namespace StreamSvr
}  // namespace Orvane
