/*
 * Carries a session's media and its RTSP messages over one shared connection. The transport
 * delivers to onData, which sorts by channel: -1 goes to the command callback, other numbers go
 * through the adapter to the media callback, and an invalid packet becomes an exception. Outgoing
 * media enters at sendMedia and is queued in the strategy, which calls sendProcessor back with
 * budgets, or is written directly when there is none or it is bypassed. Set-up has an order: the
 * socket first, then a command or media callback, then the separator, which starts receiving.
 */
#include "streamsvr/session/TransportChannelInterleave.h"

#include <poll.h>

#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "infra/Mutex.h"
#include "infra/Thread.h"
#include "streamsvr/format/FrameInfo.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/session/FrameState.h"
#include "streamsvr/session/NAAMediaFrameImpl.h"
#include "streamsvr/session/StreamSeparator.h"
#include "streamsvr/session/Transport.h"
#include "streamsvr/session/TransportStrategy.h"

namespace Orvane {
namespace StreamSvr {

using NetAutoAdaptor::MediaFramePtr;

// Holds two locks with separate duties: lock serialises senders and may be held for long,
// callbackMutex covers short copies and updates of the delegates. Where both are needed, lock is
// taken first.
class CTransportChannelIntImpl
{
public:
    CTransportChannelIntImpl()
        : transport(nullptr), cmdSet(false), mediaSet(false), exceptionSet(false), adapter(nullptr),
          strategy(nullptr), bypass(false), stopping(false), frameState(nullptr), frameInfo(new CFrameInfo)
    {
    }
    // The transport, the adapter and the strategy are not touched here; destroy has dealt with
    // them in its own order by then.
    ~CTransportChannelIntImpl()
    {
        frameInfo->release();
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CTransportChannelIntImpl destory. \n");
    }

    void onData(int channel, CMediaFrame& packet);
    void dataLeak(int channel);
    int write(CMediaFrame& frame, int channel, bool noWait);
    int writeDirect(CMediaFrame& frame);
    int writeWhole(CMediaFrame& frame);

    std::atomic<CTransport*> transport;
    int sockHandle = -1;  // for waiting until the socket takes bytes again
    // The callbacks and their marks are read on the network thread and set
    // from the session's: they live under a lock of their own, so a long
    // direct send never holds up receiving.
    Infra::CMutex callbackMutex;
    // Say which callbacks are set. The command and media marks also decide whether
    // setStreamSeparator starts receiving.
    bool cmdSet, mediaSet, exceptionSet;
    CTransportChannelInterleave::CommandProc cmdProc;
    CTransportChannel::MediaProc mediaProc;
    CTransportChannelInterleave::ExceptionProc exceptionProc;
    CTransportChannel::FrameSentProc frameSentProc;
    // Written by setMediaAdapter under both locks, so holding either is enough to read it:
    // sendMedia holds lock, onData holds callbackMutex.
    IMediaAdapter* adapter;
    // Raised under callbackMutex whenever a callback or the adapter changes.
    std::atomic<unsigned> callbackGen{1};
    // The receive side's copy of them, taken again only when the count
    // moved: onData runs inside the transport's delivery, one call at a
    // time, so a read costs no lock per packet.
    struct Delivery
    {
        // Starts at 0 while callbackGen starts at 1, so the first packet always fetches the
        // callbacks.
        unsigned gen = 0;
        bool cmd = false, media = false, exc = false;
        CTransportChannelInterleave::CommandProc cmdProc;
        CTransportChannel::MediaProc mediaProc;
        CTransportChannelInterleave::ExceptionProc exceptionProc;
        IMediaAdapter* adapter = nullptr;
    } delivery;
    std::atomic<CTransportStrategy*> strategy;
    Infra::CMutex lock;  // one sendMedia at a time; set-up calls
    // Channels sendMedia may use. Receiving does not look at this map.
    std::map<int, bool> enabled;
    // Sends frames directly although a strategy is set. Changed and read through option 1 of
    // setStrategy and getStrategy.
    std::atomic<bool> bypass;
    // Raised by stop and not lowered again. It limits how long writeDirect keeps trying on a full
    // socket.
    std::atomic<bool> stopping;
    std::atomic<CFrameState*> frameState;
    CFrameInfo* frameInfo;
};

// Called for data that has no callback to go to; the masks in the log show which of the command,
// media and exception callbacks were set.
void CTransportChannelIntImpl::dataLeak(int channel)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                      "CTransportChannelIntImpl>>> Data Leak. channel=%d,mask[0]=%d, mask[1]=%d, mask[2]=%d\n", channel,
                      int(cmdSet), int(mediaSet), int(exceptionSet));
}

void CTransportChannelIntImpl::onData(int channel, CMediaFrame& packet)
{
    // Delegates are copied under their lock when they changed and called
    // outside it.
    Delivery& d = delivery;
    // A setter raises the count after its change, under callbackMutex, so an equal count means the
    // copy is current. A change made just after this test is seen with the next packet.
    if (d.gen != callbackGen.load(std::memory_order_acquire)) {
        Infra::CGuard guard(callbackMutex);
        // Relaxed order is enough here, because the count is raised under the mutex now held.
        d.gen = callbackGen.load(std::memory_order_relaxed);
        d.cmd = cmdSet;
        d.media = mediaSet;
        d.exc = exceptionSet;
        d.cmdProc = cmdProc;
        d.mediaProc = mediaProc;
        d.exceptionProc = exceptionProc;
        d.adapter = adapter;
    }
    bool cmd = d.cmd, media = d.media, exc = d.exc;
    const CTransportChannelInterleave::CommandProc& cmdCopy = d.cmdProc;
    const CTransportChannel::MediaProc& mediaCopy = d.mediaProc;
    const CTransportChannelInterleave::ExceptionProc& excCopy = d.exceptionProc;
    IMediaAdapter* adapt = d.adapter;

    if (!packet.valid()) {
        // Without an exception callback the event is dropped, and the strategy is left running as
        // it was.
        if (!exc)
            return;
        // The strategy is paused and its buffer reset before the callback runs, so the owner hears
        // of the exception with queued sending already held.
        if (CTransportStrategy* s = strategy.load()) {
            s->Pause();
            s->resetbuffer();
        }
        excCopy(channel);
        return;
    }
    if (channel == -1) {
        // A '$' packet on channel 255 reads as channel -1 too: no SETUP
        // makes that channel, and it is no RTSP message.
        const std::uint8_t* head = packet.getBuffer();
        if (head && packet.size() > 0 && head[0] == '$')
            return;
        if (cmd)
            cmdCopy(packet);
        else
            dataLeak(channel);
        return;
    }
    // Media can arrive before setMediaCallback when receiving was started for the command callback
    // alone. It is logged and dropped.
    if (!media) {
        dataLeak(channel);
        return;
    }
    // Without an adapter the packet is passed on uncopied. Bytes in the separator's buffer are
    // then good for the length of the callback, not beyond it.
    if (adapt == nullptr) {
        mediaCopy(channel, packet);
        return;
    }
    // The adapter keeps frames beyond this call: a raw-buffer packet (bytes
    // in the separator's buffer) is copied into a packet of its own first.
    CMediaFrame input(packet);
    if (packet.getMemoryType() == CMediaFrame::memRaw) {
        // An empty packet still asks for one byte and is then resized to 0, so no frame of size
        // zero is requested.
        input = CMediaFrame(packet.size() ? packet.size() : 1, CMediaFrame::memPacket);
        input.resize(packet.size());
        if (packet.size() && packet.getBuffer())
            std::memcpy(input.getBuffer(), packet.getBuffer(), packet.size());
    }
    // Channels 2m and 2m + 1 share media index m: 2 and 3 both give 1. Results other than 1 leave
    // nothing to fetch.
    if (adapt->inputFrame(channel / 2, input) != 1)
        return;
    CMediaFrame out;
    // Drained until -1, since one packet may complete several frames; each goes out under the
    // channel its input came on.
    while (adapt->outputFrame(channel / 2, out) != -1)
        mediaCopy(channel, out);
}

// Writes the head packet and the body as one run of h + d bytes, with offset counting through
// both. For a head of 12 and a body of 1000: once the head is out, offset is 12; if the socket
// then takes 500, offset is 512 and the next send starts at body byte 500 with 500 left. The call
// keeps trying until all is written, the transport fails or stop is called, and sendMedia holds
// lock all that time.
int CTransportChannelIntImpl::writeDirect(CMediaFrame& frame)
{
    CTransport* t = transport.load();
    Stream::CMediaFrame head = frame.getHeadPacket();
    const std::uint8_t* headData = head.valid() ? head.getBuffer() : nullptr;
    // A missing buffer counts as length 0, so a frame with just a head or just a body takes the
    // same loop.
    std::uint32_t h = headData ? head.size() : 0;
    const std::uint8_t* data = frame.getBuffer();
    std::uint32_t d = data ? frame.size() : 0;
    std::uint32_t offset = 0;
    int zeros = 0;
    while (offset < h + d) {
        int ret;
        // The head is marked as unfinished when a body follows, so the transport will not put a
        // queued command between the two.
        if (offset < h)
            ret = t->send(reinterpret_cast<const char*>(headData + offset), static_cast<int>(h - offset),
                          d ? transportSendMorePart : transportSendLastPart);
        else
            ret = t->send(reinterpret_cast<const char*>(data + offset - h), static_cast<int>(h + d - offset),
                          transportSendLastPart);
        if (ret < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "send failed\n");
            return -1;
        }
        if (ret > 0) {
            offset += static_cast<std::uint32_t>(ret);
            continue;
        }
        // The socket takes nothing now: wait up to 10 ms for room (a plain
        // sleep would idle a fast link for most of every wait), and give up
        // soon once stopping.
        if (stopping.load() && ++zeros > 5) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "block send finished \n");
            return -1;
        }
        struct pollfd p = {sockHandle, POLLOUT, 0};
        if (sockHandle < 0 || ::poll(&p, 1, 10) < 0)
            Infra::CThread::sleep(10);
    }
    return static_cast<int>(offset);
}

// The way for sendNoWait frames when no strategy takes them.
int CTransportChannelIntImpl::writeWhole(CMediaFrame& frame)
{
    // Sent like a command: whole, never inside a half-written packet, kept
    // by the transport while the socket is full, and refused (the frame
    // lost) only when too much waits already. Nothing here waits.
    Stream::CMediaFrame head = frame.getHeadPacket();
    // Head and body are joined into one buffer because the transport must accept or refuse them in
    // a single call; two calls could leave a head without its body.
    std::string bytes;
    if (head.valid() && head.getBuffer())
        bytes.assign(reinterpret_cast<const char*>(head.getBuffer()), head.size());
    if (frame.getBuffer())
        bytes.append(reinterpret_cast<const char*>(frame.getBuffer()), frame.size());
    int ret = transport.load()->send(bytes.data(), static_cast<int>(bytes.size()), transportSendCommand);
    if (ret < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "send failed\n");
        return -1;
    }
    return ret;
}

// Decides between queue and connection. With a strategy in use, noWait makes no difference:
// pushing returns 0 and sendProcessor does the sending later.
int CTransportChannelIntImpl::write(CMediaFrame& frame, int channel, bool noWait)
{
    // Set before wrapping, because sendProcessor reads the channel from the frame when it reports
    // completion.
    frame.setChannel(static_cast<std::uint32_t>(channel));
    CTransportStrategy* s = strategy.load();
    if (s && !bypass.load()) {
        MediaFramePtr wrapped;
        try {
            wrapped = MediaFramePtr(new CNAAMediaFrameImpl(frame));
        } catch (const std::bad_alloc&) {
            return 0;
        }
        s->pushFrame(wrapped);
        return 0;
    }
    return noWait ? writeWhole(frame) : writeDirect(frame);
}

// Pairs with destroy, which closes the strategy and the transport before deleting the channel.
CTransportChannelInterleave* CTransportChannelInterleave::create()
{
    return new (std::nothrow) CTransportChannelInterleave;
}

CTransportChannelInterleave::CTransportChannelInterleave()
    : CTransportChannel(kindInterleave), m_impl(new CTransportChannelIntImpl)
{
}

CTransportChannelInterleave::~CTransportChannelInterleave() { delete m_impl; }

// Ends sending by the strategy first, then receiving, and only then releases what both used. It
// waits for lock, so a direct write in progress has to end first; calling stop beforehand makes a
// write on a full socket give up soon. Null is ignored.
void CTransportChannelInterleave::destroy(CTransportChannelInterleave* channel)
{
    if (channel == nullptr)
        return;
    CTransportChannelIntImpl* impl = channel->m_impl;
    impl->frameState = nullptr;
    // Closing the stream channel waits for a send processor in progress.
    if (CTransportStrategy* s = impl->strategy.load()) {
        // Emptied before closing, so that the strategy has no way back into this channel
        // afterwards.
        s->setFrameCallback(CTransportStrategy::FrameProc());
        s->close();
    }
    CTransport* t;
    {
        Infra::CGuard guard(impl->lock);
        // Taken under lock, so no sendMedia is using the pointer. Later calls find null and
        // refuse. The stop below stays outside the lock, because it waits for a receive callback
        // that may want it.
        t = impl->transport.exchange(nullptr);
    }
    if (t) {
        // Returns once a receive callback in progress has ended.
        t->stopRecv();
        t->close();
    }
    // Waits until receiving has ended, since onData works with its own copy of this pointer.
    if (impl->adapter) {
        impl->adapter->release();
        impl->adapter = nullptr;
    }
    // Deleted after the transport is stopped, because the exception path of onData pauses the
    // strategy.
    delete impl->strategy.exchange(nullptr);
    delete channel;
}

// Accepts one socket for the life of the channel. It does not start receiving; setStreamSeparator
// does that.
int CTransportChannelInterleave::setInterleaveChannelSock(const Memory::TSharedPtr<NetFramework::CSock>& sock,
                                                          std::uint8_t flag)
{
    // An early refusal that avoids making a transport for nothing. The same test under the lock
    // below is the one that decides between two callers.
    if (m_impl->transport.load()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelInterleave::setInterleaveChannelSock >>> interleave channel sock has been "
                          "set already.\n");
        return -1;
    }
    // Made before the channel lock: a transport's stop waits for its receive
    // step, whose procedure may take the channel lock (a callback that
    // enables channels), so transports are handled outside it.
    CTransport* t = CTransport::create(sock, flag != 0);
    if (t == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelInterleave::setInterleaveChannelSock >>> create transport object failed.\n");
        return -1;
    }
    // Bound before the transport is published, so a setStreamSeparator on another thread cannot
    // start it without a receiver.
    t->setDataProc(TransportDataProc(&CTransportChannelIntImpl::onData, m_impl));
    Infra::CGuard guard(m_impl->lock);
    if (m_impl->transport.load()) {
        t->close();
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelInterleave::setInterleaveChannelSock >>> interleave channel sock has been "
                          "set already.\n");
        return -1;
    }
    // Published last: from here on the sends and options find a transport that is fully set up.
    m_impl->transport = t;
    return 0;
}

// Needs the socket and, for receiving to begin, a command or media callback set beforehand. The
// callback setters do not start the transport, so with neither set this call installs the
// separator and returns without receiving.
int CTransportChannelInterleave::setStreamSeparator(IStreamSeparator* separator, std::uint8_t flag)
{
    if (separator == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelInterleave::setStreamSeparator >>> invalid parameter.\n");
        return -1;
    }
    CTransport* t = m_impl->transport.load();
    if (t == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelInterleave::setStreamSeparator >>> setInterleaveChannelSock first.\n");
        return -1;
    }
    int ret = t->setStreamSeparator(separator, flag != 0);
    bool any;
    {
        Infra::CGuard guard(m_impl->callbackMutex);
        // The exception callback does not count here: alone it would leave commands and media
        // without a taker.
        any = m_impl->cmdSet || m_impl->mediaSet;
    }
    if (ret == 0 && any)
        t->startRecv();
    return ret;
}

// Enables one id for sendMedia. The RTP and RTCP channels of a media are separate entries, so each
// needs its own call. Adding an id twice changes nothing.
int CTransportChannelInterleave::addInterleaveChannel(int channel)
{
    if (channel < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelInterleave::addInterleaveChannel >>> invalid parameter.\n");
        return -1;
    }
    Infra::CGuard guard(m_impl->lock);
    m_impl->enabled[channel] = true;
    return 0;
}

// Set once; a second call returns -1 and keeps the first procedure.
int CTransportChannelInterleave::setCommandCallback(const CommandProc& proc)
{
    Infra::CGuard guard(m_impl->callbackMutex);
    if (m_impl->cmdSet) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelInterleave::setCommandCallback >>> cmd call back has been set already.\n");
        return -1;
    }
    m_impl->cmdProc = proc;
    m_impl->cmdSet = true;
    // Raised after the fields are written and still under the mutex, so onData cannot pair the new
    // count with the old procedure.
    ++m_impl->callbackGen;
    return 0;
}

// Follows the same rule as the command callback: one setting for the life of the channel, made
// visible to onData by the raised count.
int CTransportChannelInterleave::setMediaCallback(const MediaProc& proc)
{
    Infra::CGuard guard(m_impl->callbackMutex);
    if (m_impl->mediaSet) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelInterleave::setMediaCallback >>> media call back has been set already.\n");
        return -1;
    }
    m_impl->mediaProc = proc;
    m_impl->mediaSet = true;
    ++m_impl->callbackGen;
    return 0;
}

// Unlike the other two it can be taken away, by passing an empty procedure. Replacing one means
// clearing it first, as a second non-empty procedure is refused.
int CTransportChannelInterleave::setExceptionCallback(const ExceptionProc& proc)
{
    Infra::CGuard guard(m_impl->callbackMutex);
    if (proc.empty()) {
        m_impl->exceptionSet = false;
        m_impl->exceptionProc = ExceptionProc();
        // Removal has to raise the count too, or onData would go on calling its old copy. A
        // delivery already past its check may still call it.
        ++m_impl->callbackGen;
        return 0;
    }
    if (m_impl->exceptionSet) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelInterleave::setExceptionCallback >>> exception call back has been set "
                          "already.\n");
        return -1;
    }
    m_impl->exceptionProc = proc;
    m_impl->exceptionSet = true;
    ++m_impl->callbackGen;
    return 0;
}

// Accepted once and released by destroy. Null or a second adapter returns -1 without being stored.
int CTransportChannelInterleave::setMediaAdapter(IMediaAdapter* adapter)
{
    if (adapter == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelInterleave::setMediaAdapter >>> invalid parameter.\n");
        return -1;
    }
    // Both locks are needed because sendMedia reads the adapter under the first and onData under
    // the second.
    Infra::CGuard lock(m_impl->lock);
    Infra::CGuard guard(m_impl->callbackMutex);
    if (m_impl->adapter) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelInterleave::setMediaAdapter >>> media adaptor has been set already.\n");
        return -1;
    }
    m_impl->adapter = adapter;
    ++m_impl->callbackGen;
    return 0;
}

// Null or a second strategy gives -1 and stays with the caller. Once stored, the strategy belongs
// to the channel even if binding its callback fails; it is then left unstarted.
int CTransportChannelInterleave::setTransStrategyProcessor(CTransportStrategy* strategy)
{
    if (strategy == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelInterleave::setTransStrategyProcessor >>> invalid parameter.\n");
        return -1;
    }
    {
        Infra::CGuard guard(m_impl->lock);
        if (m_impl->strategy.load()) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                              "CTransportChannelInterleave::setTransStrategyProcessor >>> transport strategy has been "
                              "set already.\n");
            return -1;
        }
        m_impl->strategy = strategy;
    }
    int ret = strategy->setFrameCallback(
        CTransportStrategy::FrameProc(&CTransportChannelInterleave::sendProcessor, this));
    // The callback is in place before the start, so no budget is handed out without sendProcessor
    // to take it.
    if (ret == 0)
        strategy->Start();
    return ret;
}

// Options 0 and 2 read a 32-bit word and need a strategy; option 1 reads a single byte and works
// without one. Null and other numbers give -1.
int CTransportChannelInterleave::setStrategy(int option, const void* value)
{
    if (value == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "set config failed, invalid parameter\n");
        return -1;
    }
    CTransportStrategy* s = m_impl->strategy.load();
    std::int32_t word;
    switch (option) {
    case 0:
        if (s == nullptr) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelInterleave::setStrategy error. \n");
            return -1;
        }
        // Copied bytewise, since the value pointer carries no promise of alignment.
        std::memcpy(&word, value, sizeof word);
        s->setAlgorithm(word);
        return 0;
    case 1:
        // Takes effect with the next frame written. Frames already queued remain with the
        // strategy, so direct writes can overtake them.
        m_impl->bypass = *static_cast<const std::uint8_t*>(value) != 0;
        return 0;
    case 2:
        if (s == nullptr) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid parameter[%p , %p]\n", value, static_cast<void*>(s));
            return -1;
        }
        std::memcpy(&word, value, sizeof word);
        // Passes the strategy's own result on, while option 0 answers 0 once the word is handed
        // over.
        return s->setBufferStrategy(word);
    default:
        return -1;
    }
}

// Only the bypass mark can be read back, as 1 or 0. For other options the value is left untouched.
int CTransportChannelInterleave::getStrategy(int option, std::uint8_t* value)
{
    if (value == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "getStrategy, invalid args \n");
        return -1;
    }
    if (option != 1) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "getStrategy, invalid optName:%d \n", option);
        return -1;
    }
    *value = m_impl->bypass.load() ? 1 : 0;
    return 0;
}

void CTransportChannelInterleave::setFrameState(CFrameState* state) { m_impl->frameState = state; }

// May be replaced or emptied at any time. The count is not raised, because sendProcessor copies
// this procedure under the mutex on each call instead of keeping one.
int CTransportChannelInterleave::setFrameSentCallback(const FrameSentProc& proc)
{
    Infra::CGuard guard(m_impl->callbackMutex);
    m_impl->frameSentProc = proc;
    return 0;
}

int CTransportChannelInterleave::setOption(const char* name, const void* value, int length)
{
    CTransport* t = m_impl->transport.load();
    if (t == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelInterleave::setOption >>> setInterleaveChannelSock first.\n");
        return -1;
    }
    // Names are compared letter for letter, so these spellings are part of the interface and have
    // to stay as the callers pass them.
    static const struct
    {
        const char* name;
        int key;
    } names[] = {{"RecvInteval", transportOptLowSpeedRecv},
                 {"TransportOptRecvBuffer", transportOptRecvBuffer},
                 {"TransportOptSndBuffer", transportOptSndBuffer},
                 {"TransportRtpPacketOptimizing", transportOptCopyOptimizing}};
    for (const auto& n : names) {
        // A null name matches no entry and ends in the error below.
        if (name && std::strcmp(name, n.name) == 0) {
            t->setOption(n.key, value, length);
            return 0;
        }
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelInterleave::setOption >>> unsupport option.\n");
    return -1;
}

// Does not take lock, so a reply can be handed over while a media frame is still being written.
// The part marks given with that frame let the transport keep the command out of an unfinished
// packet. The result is the transport's own.
int CTransportChannelInterleave::sendCommand(const CMediaFrame& message)
{
    CTransport* t = m_impl->transport.load();
    if (t == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelInterleave::sendCommand >>> setInterleaveChannelSock first. \n");
        return -1;
    }
    bool cmd;
    {
        Infra::CGuard guard(m_impl->callbackMutex);
        cmd = m_impl->cmdSet;
    }
    // Logged but not refused: the message goes out even if no answer could be delivered.
    if (!cmd)
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "CTransportChannelInterleave::sendCommand >>> cmd call back has not been set.\n");
    return t->send(reinterpret_cast<const char*>(message.getBuffer()), static_cast<int>(message.size()),
                   transportSendCommand);
}

// Checks the frame and the channel, runs the adapter and writes each output, all under lock, so
// frames of different callers do not mix on the connection. Returns 0 or -1 and not a byte count;
// 0 can also mean the frame was skipped or is held by the adapter.
int CTransportChannelInterleave::sendMedia(CMediaFrame& frame, int channel, int flag)
{
    // A frame that must not wait is not sent while another one is being
    // written (that one may wait for the socket).
    const bool noWait = flag == sendNoWait;
    // The second argument says whether to wait for the lock. A sendNoWait frame that finds it
    // taken is dropped with 0, since a timed report is of no use late and the holder may be
    // waiting on a full socket.
    Infra::CGuardIfFree guard(m_impl->lock, !noWait);
    if (!guard.owns())
        return 0;
    if (!frame.valid()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelInterleave::sendMedia >>> frame is not valid.\n");
        return -1;
    }
    if (m_impl->transport.load() == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelInterleave::sendMedia >>> setInterleaveChannelSock first.\n");
        return -1;
    }
    if (channel < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelInterleave::sendMedia >>> invalid parameter %d.\n", channel);
        return -1;
    }
    std::map<int, bool>::const_iterator it = m_impl->enabled.find(channel);
    if (it == m_impl->enabled.end() || !it->second) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelInterleave::sendMedia >>> channel %d is not enabled.\n",
                          channel);
        return -1;
    }
    int ret;
    if (m_impl->adapter == nullptr) {
        ret = m_impl->write(frame, channel, noWait);
    } else {
        int in = m_impl->adapter->inputFrame(channel / 2, frame);
        if (in == -1) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CTransportChannelInterleave::sendMedia >>> adapt media failed.\n");
            return -1;
        }
        // The adapter took the frame but has no output yet, which is no error.
        if (in != 1)
            return 0;
        ret = 0;
        CMediaFrame out;
        while (m_impl->adapter->outputFrame(channel / 2, out) != -1)
            ret = m_impl->write(out, channel, noWait);
    }
    if (ret < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelInterleave::sendMedia error. ret = %d \n", ret);
        return -1;
    }
    return 0;
}

void CTransportChannelInterleave::stop()
{
    CTransport* t = m_impl->transport.load();
    if (t == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportChannelInterleave::stop failed. \n");
        return;
    }
    // Raised before stopRecv, which waits for the receive step: a callback in that step may be
    // inside writeDirect on a full socket, and this mark is what makes it give up.
    m_impl->stopping = true;
    t->stopRecv();
}

// Sends up to budget bytes from the frame's read offset and returns how many the transport took,
// or a negative result. The connection is a byte stream, so unlike datagrams a packet may be cut
// anywhere and go on in the next call. At most two pieces of the frame are sent per call.
int CTransportChannelInterleave::sendProcessor(MediaFramePtr& frame, int budget, bool, const NetAutoAdaptor::UserInfo&)
{
    CTransport* t = m_impl->transport.load();
    // destroy has taken the transport away; 0 says that nothing was sent.
    if (t == nullptr)
        return 0;
    CNAAMediaFrameImpl* f = static_cast<CNAAMediaFrameImpl*>(frame.get());
    const int size = f->size();
    const int offset = f->skip(0);
    // A piece ends the '$' packet only when it reaches the frame's last
    // byte: the transport must not take it as complete earlier, or a queued
    // command would go out inside the packet.
    auto kindFor = [&](int from, int len) { return from + len >= size ? transportSendLastPart : transportSendMorePart; };
    // Bytes left in the current piece of the frame, which can be fewer than the frame has left.
    int r = f->remaining();
    int ret;
    if (r >= budget) {
        ret = t->send(reinterpret_cast<const char*>(f->getBuffer()), budget, kindFor(offset, budget));
    } else {
        // For pieces of 12 and 1000 bytes and a budget of 600: 12 go here, then 588 of the second
        // piece below, and 600 is returned. Both are marked as more to come, as 600 is short of
        // 1012.
        ret = t->send(reinterpret_cast<const char*>(f->getBuffer()), r, kindFor(offset, r));
        // The second piece may follow only if the first went out completely; otherwise its bytes
        // would reach the peer ahead of the missing ones.
        if (ret == r && offset + r < size) {
            // The rest of the budget goes to the next piece; more would be
            // taken but not counted, and sent again.
            f->skip(r);
            int r2 = f->remaining();
            int len = r2 < budget - r ? r2 : budget - r;
            int more = t->send(reinterpret_cast<const char*>(f->getBuffer()), len, kindFor(offset + r, len));
            ret = more < 0 ? more : r + more;
            // Put back because the result reports the progress: with the offset left moved, the
            // first r bytes would be counted twice.
            f->skip(-r);
        }
    }
    CFrameState* state = m_impl->frameState.load();
    // Reports the frame once its last byte is taken: at offset 600 of 1012, a result of 412
    // completes it and 400 does not.
    if (state && ret >= 0 && offset + ret >= size)
        state->frameSent(m_impl->frameInfo, static_cast<std::uint32_t>(f->getChannel()), f,
                         static_cast<std::uint64_t>(size));
    // Copied under the mutex and called outside it, so the procedure may itself call the setters
    // of this channel.
    FrameSentProc sent;
    {
        Infra::CGuard guard(m_impl->callbackMutex);
        sent = m_impl->frameSentProc;
    }
    // Runs after each pass, including one that sent part of the frame or failed. The first
    // argument is 0 when there is no strategy to ask.
    if (!sent.empty()) {
        CTransportStrategy* s = m_impl->strategy.load();
        sent(s ? s->frameSize(0) : 0, *f->getFrame(), 0);
    }
    return ret;
}

} // namespace StreamSvr
} // namespace Orvane
