/*
 * Carries a session's media over one UDP transport per channel id. Received datagrams come from a
 * transport into onData, pass through the media adapter if there is one, and end in the media
 * callback. Outgoing frames enter at sendMedia, take the same adapter, and are then either queued
 * in the strategy, which calls onSend back with a byte budget, or cut into datagrams at once. One
 * mutex guards the transport map and the delegates. The media callback belongs before
 * addDataChannel, which starts receiving: a packet that finds no callback is logged and dropped.
 */
#include "streamsvr/session/TransportChannelIndepent.h"

#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "infra/Mutex.h"
#include "netframework/NetError.h"
#include "netframework/SockAddrStorage.h"
#include "streamsvr/format/FrameInfo.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/session/FrameState.h"
#include "streamsvr/session/NAAMediaFrameImpl.h"
#include "streamsvr/session/Transport.h"
#include "streamsvr/session/TransportStrategy.h"

namespace Orvane {
namespace StreamSvr {

using NetAutoAdaptor::MediaFramePtr;

namespace {

// Send failures of every channel in the process; every 30th is logged.
std::atomic<std::uint32_t> g_sendFailCount(0);

// High byte first: 0x05 0xB4 gives 5 * 256 + 180 = 1460. It reads two bytes unchecked, so the
// caller tests the bound first.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

} // namespace

// The transports call onData on this object directly, so it has to outlive their receiving:
// destroy closes them before the channel, and this with it, is deleted.
class CTransportChannelIndImpl
{
public:
    explicit CTransportChannelIndImpl(int mode)
        : mediaSet(false), adapter(nullptr), strategy(nullptr), workMode(mode),
          packetMode(CTransportChannelIndepent::packetModeDollar), chunkSize(1460), frameState(nullptr),
          frameInfo(new CFrameInfo)
    {
    }
    // Only the frame info goes here. The transports, the adapter and the strategy need a fixed
    // order of closing, which destroy keeps.
    ~CTransportChannelIndImpl() { frameInfo->release(); }

    void onData(int channelId, CMediaFrame& frame);
    int sendOne(CMediaFrame& frame, int channelId);
    int sendFrame(CMediaFrame& frame, int channelId);
    // The whole packets of the strategy's budget; whole: the budget was sent.
    int sendBudget(CNAAMediaFrameImpl* f, int length, bool allFlag, bool& whole);
    // The caller holds the mutex, and goes on holding it while it uses the transport: destroy
    // empties the map under the same mutex before it closes anything.
    CTransport* find(int channelId)
    {
        std::map<int, CTransport*>::iterator it = transports.find(channelId);
        return it == transports.end() ? nullptr : it->second;
    }
    void sendFailed(int ret, int size, bool allFlag, int length, bool raw);
    // Shared by the early check and the final check of addDataChannel, so both refuse a duplicate
    // id in the same way.
    int alreadySet(int channelId)
    {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelIndepent::addDataChannel >>> current channel has been set already. "
                          "channelId:%d\n",
                          channelId);
        return -1;
    }

    // Keyed by channel id. addDataChannel fills it and destroy empties it; stop leaves the entries
    // in place.
    std::map<int, CTransport*> transports;
    CTransportChannel::MediaProc mediaProc;
    // Makes the media callback a one-time setting, and tells onData whether there is anyone to
    // deliver to.
    bool mediaSet;
    IMediaAdapter* adapter;
    // Non-null switches sendOne from sending at once to queueing. Atomic because sendOne and
    // setStrategy read it without the mutex.
    std::atomic<CTransportStrategy*> strategy;
    // Guards the map and the delegates. The innermost lock: what runs under
    // it (UDP sends, socket options) takes no other lock.
    Infra::CMutex mutex;
    // Fixed at construction. With workModeSendOnly no receive procedure is bound and no receiving
    // starts.
    int workMode;
    std::atomic<int> packetMode;
    // Kept above zero by setChunkSize, since the raw loops advance by this amount.
    std::atomic<int> chunkSize;
    std::atomic<CFrameState*> frameState;
    // Handed to the frame state with each completed frame.
    CFrameInfo* frameInfo;
};

void CTransportChannelIndImpl::onData(int channelId, CMediaFrame& frame)
{
    // A receive exception: nothing asks to hear of it on this channel, so it
    // is ignored and the transports keep what they have.
    if (!frame.valid())
        return;
    // The delegate and the adapter are copied under the mutex and used after it is released, so a
    // media callback may send on this channel or take locks of its own without holding up other
    // senders.
    CTransportChannel::MediaProc proc;
    IMediaAdapter* adapt;
    {
        Infra::CGuard guard(mutex);
        if (!mediaSet) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelIndImpl>>>onData error.\n");
            return;
        }
        proc = mediaProc;
        adapt = adapter;
    }
    if (adapt == nullptr) {
        proc(channelId, frame);
        return;
    }
    // Two channel ids share one media index: 4 and 5 both give 2. A result other than 1 means
    // there is no output to fetch for this packet.
    if (adapt->inputFrame(channelId / 2, frame) != 1)
        return;
    // One input may complete several frames, so the adapter is drained until it answers -1. Each
    // output keeps the channel id its input arrived on.
    CMediaFrame out;
    while (adapt->outputFrame(channelId / 2, out) != -1)
        proc(channelId, out);
}

void CTransportChannelIndImpl::sendFailed(int ret, int size, bool allFlag, int length, bool raw)
{
    // fetch_add returns the count before this failure, so failures 1, 31, 61 and so on are logged,
    // and the text prints before + 1. The counter is shared, so one channel's failures can use up
    // the turn of another's.
    std::uint32_t before = g_sendFailCount.fetch_add(1);
    if (before % 30 != 0)
        return;
    char text[128];
    NetFramework::socketErrorText(text, sizeof text);
    if (raw)
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn,
                          "send ret = %d, per_sent = %d, allFlag = %d, length = %d, sendFailCount = %u, error: %s\n", ret,
                          size, int(allFlag), length, before + 1, text);
    else
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn,
                          "send ret = %d, packetLen = %d, allFlag = %d, length = %d, sendFailCount = %u, error: %s\n",
                          ret, size, int(allFlag), length, before + 1, text);
}

// Last step for a frame that has passed the adapter: queue it if a strategy is set, else send it
// now. A queued frame returns 0 whatever becomes of it later; a direct one returns what sendFrame
// walked, or -1.
int CTransportChannelIndImpl::sendOne(CMediaFrame& frame, int channelId)
{
    // The id travels with the frame: once queued, onSend has nothing but getChannel to find the
    // transport by.
    frame.setChannel(static_cast<std::uint32_t>(channelId));
    if (CTransportStrategy* s = strategy.load()) {
        MediaFramePtr wrapped;
        try {
            wrapped = MediaFramePtr(new CNAAMediaFrameImpl(frame));
        } catch (const std::bad_alloc&) {
            return 0;
        }
        s->pushFrame(wrapped);
        return 0;
    }
    // sendFrame takes the same mutex again further down, so this path relies on a mutex that one
    // thread may lock twice.
    Infra::CGuard guard(mutex);
    if (find(channelId) == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelIndepent::sendMedia >>> channel is not exist. channelId:%d\n", channelId);
        return -1;
    }
    return sendFrame(frame, channelId);
}

// Walks the frame once and sends each packet as a datagram of its own. In '$' mode the four header
// bytes are checked and left out of the datagram but counted in the result: packets of 100 and 50
// bytes return 104 + 54 = 158. A bad header ends the walk with -1, and the datagrams before it
// have already gone.
int CTransportChannelIndImpl::sendFrame(CMediaFrame& frame, int channelId)
{
    const std::uint8_t* buf = frame.getBuffer();
    if (buf == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "buf is null \n");
        return -1;
    }
    Infra::CGuard guard(mutex);
    CTransport* t = find(channelId);
    if (t == nullptr)
        return -1;
    const int size = static_cast<int>(frame.size());
    // Mode and piece size are read once, so a change made meanwhile cannot alter the framing in
    // the middle of a frame.
    const bool dollar = packetMode.load() == CTransportChannelIndepent::packetModeDollar;
    const int chunk = chunkSize.load();
    int offset = 0;
    while (offset < size) {
        int len;
        const std::uint8_t* p = buf + offset;
        if (dollar) {
            // A header or packet that runs past the frame would send the
            // heap bytes behind it.
            if (offset + 4 > size) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelIndImpl::send >>> invalid packetLen.\n");
                return -1;
            }
            // The header's channel is one byte, so in '$' mode a channel id above 255 matches no
            // packet.
            if (p[0] != '$' || p[1] != channelId) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                                  "CTransportChannelIndImpl::send >>> invalid header, dollar=0x%x, hdr channel=%d, "
                                  "channelId=%d\n",
                                  p[0], p[1], channelId);
                return -1;
            }
            // Read as a signed 16-bit number: lengths from 0x8000 up turn negative and fall to the
            // test below together with zero. The longest packet this path sends is 32767 bytes.
            len = static_cast<std::int16_t>(be16(p + 2));
            if (len < 1 || offset + 4 + len > size) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelIndImpl::send >>> invalid packetLen.\n");
                return -1;
            }
            p += 4;
        } else {
            // The last piece takes what is left: 3000 bytes in pieces of 1460 go as 1460, 1460 and
            // 80.
            len = size - offset < chunk ? size - offset : chunk;
        }
        int ret = t->send(reinterpret_cast<const char*>(p), len, transportSendLastPart);
        if (ret < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                              "CTransportChannelIndImpl::send channel[%d], size[%d], packlen[%d]>>> send failed.\n",
                              channelId, offset, len);
            return -1;
        }
        // A packet the socket could not take is dropped.
        offset += len + (dollar ? 4 : 0);
    }
    return offset;
}

// Runs under the mutex that onSend holds. It returns the bytes dealt with from the read offset,
// headers included, which may be less than length, or -1 for a bad frame or a missing transport.
// The read offset itself is not moved here.
int CTransportChannelIndImpl::sendBudget(CNAAMediaFrameImpl* f, int length, bool allFlag, bool& whole)
{
    const int channelId = f->getChannel();
    // The bytes left from the read offset bound every read below.
    const int left = f->size() - f->skip(0);
    if (length > left) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelIndImpl::onSend >>> param length invalid.\n");
        return -1;
    }
    CTransport* t = find(channelId);
    if (t == nullptr)
        return -1;
    const std::uint8_t* buf = f->getBuffer();
    const bool dollar = packetMode.load() == CTransportChannelIndepent::packetModeDollar;
    const int chunk = chunkSize.load();
    int offset = 0;
    while (offset < length) {
        const std::uint8_t* p = buf + offset;
        int len;
        if (dollar) {
            // Stays 4 both when no full header fits and when the header says length zero. The test
            // below refuses both: the first by the bound or by need == 4, the second by need == 4.
            int need = 4;
            if (offset + 4 <= left) {
                if (p[0] != '$' || p[1] != channelId) {
                    STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                                      "CTransportChannelIndImpl::onSend >>> invalid header,header->dollar=0x%x, "
                                      "head_channel = %d, channel = %d\n",
                                      p[0], p[1], channelId);
                    return -1;
                }
                len = be16(p + 2);
                need = 4 + len;
            }
            // A header or packet past the frame's end: its bytes are not the frame's.
            if (offset + need > left || need == 4) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelIndImpl::onSend >>> invalid packetLen.\n");
                return -1;
            }
            // A datagram cannot be split between budgets. With two packets of 1000 bytes and a
            // budget of 1500, the first takes 1004, the second would end at 2008, and 1004 is
            // returned. A first packet larger than the budget returns 0. With allFlag set no later
            // budget is expected, so the whole length is reported as used up.
            if (offset + need > length) {
                // The rest waits for the next budget.
                if (!allFlag)
                    return offset;
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelIndImpl::onSend >>> param length invalid.\n");
                return length;
            }
            p += 4;
        } else {
            // Raw pieces are cut against the budget and not the frame, so a budget that ends
            // inside a piece makes a shorter datagram.
            len = length - offset < chunk ? length - offset : chunk;
        }
        int ret = t->send(reinterpret_cast<const char*>(p), len, transportSendLastPart);
        if (ret <= 0) {
            // Taken before sendFailed, whose logging calls could replace the last socket error.
            int err = NetFramework::getSocketError();
            sendFailed(ret, len, allFlag, length, !dollar);
            // The offset still points at the packet that did not go, so counting only the bytes
            // before it lets the next budget start at that packet's header.
            if (err == NetFramework::ORVANE_EWOULDBLOCK || err == 11)
                return offset;
            // Any other error drops the packet.
        }
        offset += len + (dollar ? 4 : 0);
    }
    // Set when the walk reached the end of the budget, even if some packets were dropped on the
    // way. The early returns leave it false, so onSend does not report the frame.
    whole = true;
    return length;
}

// Pairs with destroy. The destructor is private, because a plain delete would skip the closing
// steps.
CTransportChannelIndepent* CTransportChannelIndepent::create(int workMode)
{
    return new (std::nothrow) CTransportChannelIndepent(workMode);
}

CTransportChannelIndepent::CTransportChannelIndepent(int workMode)
    : CTransportChannel(kindIndependent), m_impl(new CTransportChannelIndImpl(workMode))
{
}

CTransportChannelIndepent::~CTransportChannelIndepent() { delete m_impl; }

// Takes the channel down from the outside in: first the strategy stops calling onSend, then the
// transports stop calling onData, and after that the adapter and the strategy, which both paths
// use, can go. Null is ignored.
void CTransportChannelIndepent::destroy(CTransportChannelIndepent* channel)
{
    if (channel == nullptr)
        return;
    CTransportChannelIndImpl* impl = channel->m_impl;
    impl->frameState = nullptr;
    if (CTransportStrategy* s = impl->strategy.load()) {
        s->setFrameCallback(CTransportStrategy::FrameProc());
        s->close();
    }
    // The map is emptied under the mutex but closed outside it: close waits for a receive in
    // progress, and that receive may itself be waiting for this mutex in onData.
    std::map<int, CTransport*> transports;
    {
        Infra::CGuard guard(impl->mutex);
        transports.swap(impl->transports);
    }
    // Each transport empties its delegate (waiting for a receive in progress)
    // and is deleted by the reactor once closed.
    for (std::map<int, CTransport*>::value_type& e : transports)
        e.second->close();
    if (impl->adapter) {
        impl->adapter->release();
        impl->adapter = nullptr;
    }
    // Deleted after the transports are closed, since a media callback still running could send and
    // reach pushFrame.
    delete impl->strategy.exchange(nullptr);
    delete channel;
}

// Returns 0 once the transport is in the map. The id is tested twice: early, to refuse a duplicate
// before a transport is made, and again when inserting, because the mutex is released in between.
int CTransportChannelIndepent::addDataChannel(int fd, int channelId, const char* remoteAddress,
                                              std::uint16_t remotePort, bool ownsSock)
{
    bool hasAddress = remoteAddress && remoteAddress[0];
    // Descriptor 0 is a valid socket here: -1 is "no socket".
    if (channelId < 0 || (fd < 0 && !hasAddress)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelIndepent::addDataChannel >>> invalid parameter. channelId:%d\n", channelId);
        return -1;
    }
    {
        Infra::CGuard guard(m_impl->mutex);
        if (m_impl->find(channelId))
            return m_impl->alreadySet(channelId);
    }
    // The transport is made, set up and started outside the channel lock:
    // its receive path holds the transport's lock while it takes the channel
    // lock (onData, and a media callback that sends), so the channel lock is
    // never held around a transport call that locks.
    CTransport* t = CTransport::create(transportSockUdp, fd, ownsSock);
    if (t == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelIndepent::addDataChannel >>>  create object failed.\n");
        return -1;
    }
    // An address without a port sets no remote address, and the call still succeeds.
    if (hasAddress && remotePort != 0) {
        NetFramework::CSockAddrStorage remote(remoteAddress, remotePort);
        if (t->setOption(transportOptRemoteAddr, &remote, sizeof remote) != 0) {
            t->close();
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelIndepent::addDataChannel >>> setOption failed.\n");
            return -1;
        }
    }
    // This id comes back as the first argument of onData.
    t->setChannelId(channelId);
    const bool receive = m_impl->workMode != workModeSendOnly;
    if (receive)
        t->setDataProc(TransportDataProc(&CTransportChannelIndImpl::onData, m_impl));
    // Lookup and insertion share one lock, so of two threads adding the same id exactly one wins.
    // The other closes its own transport and leaves the winner's alone.
    bool added;
    {
        Infra::CGuard guard(m_impl->mutex);
        added = m_impl->find(channelId) == nullptr;
        if (added)
            m_impl->transports[channelId] = t;
    }
    if (!added) {
        // Another thread added the same channel meanwhile.
        t->close();
        return m_impl->alreadySet(channelId);
    }
    if (!receive) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn,
                          "transport->startReceive() is not supported while working on workModeSendOnly, channelId:%d \n",
                          channelId);
        return 0;
    }
    // Comes after the insertion, so that a callback run by the very first datagram already finds
    // the channel when it sends.
    t->startRecv();
    return 0;
}

int CTransportChannelIndepent::setOption(int channelId, int option, std::uint32_t value)
{
    // Indexed by the option number, with null for 2, 3 and 5. The test below lets through just the
    // numbers that have a text, so a new option needs a change in both places.
    static const char* const texts[] = {"udp send buf is %d\n", "udp recv buf is %d\n", nullptr, nullptr,
                                        "TTL is %d\n",          nullptr,                "ssrc is 0x%x\n"};
    // An unsupported option is logged and answered with 0, whereas an unknown channel gives -1.
    if (option != optSendBuffer && option != optRecvBuffer && option != optMulticastTTL && option != optSsrcFilter) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "Now do not support optionName(%d)\n", option);
        return 0;
    }
    Infra::CGuard guard(m_impl->mutex);
    CTransport* t = m_impl->find(channelId);
    if (t == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "the channelId(%d) is invalid\n", channelId);
        return -1;
    }
    t->setOption(option, &value, sizeof value);
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, texts[option], value);
    return 0;
}

// On -1 for null or for a second strategy the argument is not stored and stays with the caller. If
// binding the callback fails, the strategy is already stored: it is not started, but destroy will
// delete it.
int CTransportChannelIndepent::setTransStrategyProcessor(CTransportStrategy* strategy)
{
    if (strategy == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelIndepent::setTransStrategyProcessor >>> invalid parameter.\n");
        return -1;
    }
    {
        Infra::CGuard guard(m_impl->mutex);
        if (m_impl->strategy.load()) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                              "CTransportChannelIndepent::setTransStrategyProcessor >>> transport strategy has been set "
                              "already. \n");
            return -1;
        }
        m_impl->strategy = strategy;
    }
    int ret = strategy->setFrameCallback(CTransportStrategy::FrameProc(&CTransportChannelIndepent::onSend, this));
    // Started after the callback is bound, so the first budget already has onSend to go to.
    if (ret == 0)
        strategy->Start();
    return ret;
}

// Accepted once. A refused adapter is not stored, so destroy will not release it.
int CTransportChannelIndepent::setMediaAdapter(IMediaAdapter* adapter)
{
    if (adapter == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelIndepent::setMediaAdapter >>> invalid parameter.\n");
        return -1;
    }
    Infra::CGuard guard(m_impl->mutex);
    if (m_impl->adapter) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelIndepent::setMediaAdapter >>> media adaptor has been set already. \n");
        return -1;
    }
    m_impl->adapter = adapter;
    return 0;
}

// In send-only mode the procedure is not stored and 0 is returned, as addDataChannel binds no
// receive path there.
int CTransportChannelIndepent::setMediaCallback(const MediaProc& proc)
{
    if (m_impl->workMode == workModeSendOnly) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "setMediaCallback is not supported while working on workModeSendOnly!\n");
        return 0;
    }
    Infra::CGuard guard(m_impl->mutex);
    if (m_impl->mediaSet) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelIndepent::setMediaCallback >>> media call back has been set already.\n");
        return -1;
    }
    m_impl->mediaProc = proc;
    m_impl->mediaSet = true;
    return 0;
}

// Returns 0 once the frame is handed on, even if its datagrams later fail; -1 means an unknown
// channel, an invalid frame or a refusing adapter. The flag has no effect on this kind of channel.
int CTransportChannelIndepent::sendMedia(CMediaFrame& frame, int channelId, int)
{
    {
        Infra::CGuard guard(m_impl->mutex);
        if (channelId < 0 || m_impl->find(channelId) == nullptr) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                              "CTransportChannelIndepent::sendMedia >>> invalid channel_id. channelId:%d\n", channelId);
            return -1;
        }
    }
    if (!frame.valid()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelIndepent::sendMedia >>> frame is not valid.\n");
        return -1;
    }
    IMediaAdapter* adapt = m_impl->adapter;
    if (adapt == nullptr) {
        m_impl->sendOne(frame, channelId);
        return 0;
    }
    CMediaFrame copy(frame);
    // -1 is a refusal and 1 means output is ready. Any other answer means nothing is ready to send
    // yet, which counts as success.
    int in = adapt->inputFrame(channelId / 2, copy);
    if (in == -1) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelIndepent::sendMedia >>> channel is not exist. channelId:%d\n", channelId);
        return -1;
    }
    if (in == 1) {
        CMediaFrame out;
        while (adapt->outputFrame(channelId / 2, out) != -1)
            m_impl->sendOne(out, channelId);
    }
    return 0;
}

// Goes past the adapter and the strategy, so the frame must already be framed as the packet mode
// says.
int CTransportChannelIndepent::send(CMediaFrame& frame, int channelId) { return m_impl->sendFrame(frame, channelId); }

// The cast relies on sendOne, which wraps what it pushes in a CNAAMediaFrameImpl. The result tells
// how many bytes of the budget were dealt with.
int CTransportChannelIndepent::onSend(MediaFramePtr& frame, int length, bool allFlag, const NetAutoAdaptor::UserInfo&)
{
    CNAAMediaFrameImpl* f = static_cast<CNAAMediaFrameImpl*>(frame.get());
    bool whole = false;
    int ret;
    {
        Infra::CGuard guard(m_impl->mutex);
        ret = m_impl->sendBudget(f, length, allFlag, whole);
    }
    // The frame state tells the session's observer: outside the channel lock.
    CFrameState* state = m_impl->frameState.load();
    // The read offset has not moved yet, so adding the budget shows whether this pass reached the
    // end: at offset 2000 of 3000 a budget of 1000 reports the frame, one of 500 does not.
    if (whole && state && f->skip(0) + length >= f->size())
        state->frameSent(m_impl->frameInfo, f->getChannel(), f, static_cast<std::uint64_t>(f->size()));
    return ret;
}

// Ends receiving only; frames can still be sent on the channels afterwards.
void CTransportChannelIndepent::stop()
{
    // The transports stay until destroy: they are stopped outside the lock,
    // like every transport call that takes a lock of its own.
    std::vector<CTransport*> all;
    {
        Infra::CGuard guard(m_impl->mutex);
        for (std::map<int, CTransport*>::value_type& e : m_impl->transports)
            all.push_back(e.second);
    }
    for (CTransport* t : all)
        t->stopRecv();
}

int CTransportChannelIndepent::setStrategy(int type, const void* config)
{
    if (config == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "set config failed, invalid parameter\n");
        return -1;
    }
    if (type != 0)
        return -1;
    CTransportStrategy* s = m_impl->strategy.load();
    if (s == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelIndepent::setStrategy error. \n");
        return -1;
    }
    std::int32_t word;
    // Copied bytewise, so the configuration may lie at any alignment.
    std::memcpy(&word, config, sizeof word);
    s->setAlgorithm(word);
    return 0;
}

void CTransportChannelIndepent::setFrameState(CFrameState* state) { m_impl->frameState = state; }
// Applies from the next frame or budget on. Values other than packetModeDollar select raw pieces.
void CTransportChannelIndepent::setPacketMode(int mode) { m_impl->packetMode = mode; }
// Zero or less falls back to 1460: a piece size of 0 would leave the raw loops standing at the
// same offset.
void CTransportChannelIndepent::setChunkSize(int size) { m_impl->chunkSize = size > 0 ? size : 1460; }

} // namespace StreamSvr
} // namespace Orvane
