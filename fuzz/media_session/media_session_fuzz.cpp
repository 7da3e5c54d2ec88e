// What reaches a media session from outside: packets on any channel of its
// transport (RTP to the sink, RTCP to the parsers and the observer, strays),
// and frames of a data source walked as interleaved packets for SRTP. The
// first byte picks the channel (0..4) or, from 5, a frame on the sent media.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "component/ComponentHelper.h"
#include "infra/Version.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/session/DataSource.h"
#include "streamsvr/session/MediaSession.h"
#include "streamsvr/session/TransportChannel.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;

namespace {

// One media session runs between a stub transport, observer, data source and SRTP stream, all held
// by a fixture that lives for the process. During setup the session hands its callbacks to the
// channel and the source, and the fuzz entry then calls one of them directly, as if a packet or
// frame had arrived. Because the session is kept between inputs, what one input does can depend on
// those before it.
class Channel : public CTransportChannel
{
public:
    int setTransStrategyProcessor(CTransportStrategy*) override { return -1; }
    int setMediaAdapter(IMediaAdapter*) override { return -1; }
    int setMediaCallback(const MediaProc& p) override
    {
        // The fuzz entry calls this copy without testing it for empty, so the session has to
        // register it during setup.
        proc = p;
        return 0;
    }
    int sendMedia(CMediaFrame& f, int, int) override
    {
        // Every byte of what is sent is read.
        const std::uint8_t* p = f.getBuffer();
        for (std::uint32_t i = 0; p && i < f.size(); ++i)
            sum += p[i];
        return 0;
    }
    void stop() override {}
    int setStrategy(int, const void*) override { return 0; }
    MediaProc proc;
    unsigned sum = 0;
};

class Observer : public IMediaEventObserver
{
public:
    std::int32_t onSessionEvent(std::int32_t, MediaEventInfo* info) override
    {
        if (info && info->data)
            for (std::uint32_t i = 0; i < info->length; ++i)
                sum += static_cast<const std::uint8_t*>(info->data)[i];
        return 0;
    }
    unsigned sum = 0;
};

class Source : public CDataSource
{
public:
    Source() : CDataSource("fuzz") {}
    int init(const LiveStreamCreateProc&) override { return 0; }
    int start(int, const DataSourceDataProc& p, NetFramework::CMediaStreamSender*) override
    {
        // Stays empty until the session starts the source; the fuzz entry tests for that before it
        // sends a frame.
        proc = p;
        return 0;
    }
    int stop(int, const DataSourceDataProc&, NetFramework::CMediaStreamSender*) override { return 0; }
    int getTrackInfo(MediaTrackInfo* info, int, int) override
    {
        *info = MediaTrackInfo();
        info->ssrc = 7;
        return 0;
    }
    int enableMedia(int) override { return 0; }
    int disableMedia(int) override { return 0; }
    // The fixture holds the one source for the whole process, so destroy frees nothing and addRef
    // counts nothing.
    int destroy() override { return 0; }
    long addRef() override { return 1; }
    DataSourceDataProc proc;
};

// Protects by appending a 10-byte tag when the room allows it.
class Srtp : public ISrtpStream
{
public:
    // Each stream comes from new in the factory and ends here, so it must not be touched after
    // this call.
    void destroy() override { delete this; }
    Infra::CVersion getVersion() override { return Infra::CVersion(); }
    int init(const SrtpParameter&) override { return 0; }
    int protect(const std::uint8_t* in, std::uint32_t n, std::uint8_t* out, std::uint32_t* outLength) override
    {
        // On entry outLength is the room in out, on success the bytes written. A 100-byte packet
        // needs room for 110; with 109 the call fails and writes nothing.
        if (*outLength < n + 10)
            return -1;
        std::memcpy(out, in, n);
        std::memset(out + n, 0xA5, 10);
        *outLength = n + 10;
        return 0;
    }
};

struct SrtpFactory : ISrtpStream::IFactory
{
    Component::ClassID getClassID() const override { return "Local"; }
    ISrtpStream* create() override { return new Srtp; }
};

struct Fixture
{
    Channel channel;
    Observer observer;
    Source* source = new Source;
    SrtpFactory factory;
    CMediaSession* session = nullptr;

    // Type and name are ignored: every request gets the same source, the one whose callback the
    // fuzz entry uses.
    CDataSource* make(int, const char*) { return source; }

    Fixture()
    {
        CStreamLog::instance()->setConsole(false);
        // The factory and the source creator are registered before the session exists, so its
        // later setup steps can find these stubs.
        Component::Detail::CComponentHelper::registerFactory("ISrtpStream", &factory);
        CDataSourceManager::instance()->setCreateProc(CDataSourceManager::CreateProc(&Fixture::make, this));
        session = CMediaSession::create(&observer);
        session->init(&channel, nullptr);
        MediaDataAttr attr;
        attr.attr = mediaDataIn | mediaDataOut;
        attr.src_type = mediaSourceLive;
        attr.sourceId = "fuzz";
        session->initData(attr);
        // Media 0 and 1 receive, media 2 sends. Media i has RTP on channel 2i and RTCP on 2i+1, so
        // input channels 0 and 2 carry received RTP, 1 and 3 their RTCP, and 4 is the RTP channel
        // of the sending media.
        for (int i = 0; i < 3; ++i) {
            MediaConfigInfo c;
            c.mediaIndex = i;
            c.dataDirection = i < 2 ? mediaDirectionReceive : mediaDirectionSend;
            c.rtp_channel = 2 * i;
            c.rtcp_channel = 2 * i + 1;
            c.pkttype = packetRtp;
            MediaConfigResult r;
            session->configMedia(c, r);
        }
        session->attachDataProc(packetRtp, CMediaSession::DataProc());
        SrtpParameter p;
        // Index 2 is the sending media, the one the source's frames go out on.
        session->createSrtpEncrypt(p, 2);
        MediaPlayInfo play;
        MediaPlayResponseInfo out;
        session->playMedia(play, out);
        session->startStreaming(CMediaSession::StreamProc());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture* f = new Fixture;
    if (size < 1)
        return 0;
    // A copy of exactly the input's length, so a read past it is seen.
    std::vector<uint8_t> bytes(data + 1, data + size);
    // At least one byte is requested even for an empty input; the resize below then sets the true
    // length, which may be 0.
    CMediaFrame frame(static_cast<std::uint32_t>(bytes.size() ? bytes.size() : 1), CMediaFrame::memPacket);
    frame.resize(static_cast<std::uint32_t>(bytes.size()));
    if (!bytes.empty())
        std::memcpy(frame.getBuffer(), bytes.data(), bytes.size());
    // First bytes 5 to 255 all take the source path, so the channel number is never above 4.
    if (data[0] < 5) {
        f->channel.proc(data[0], frame);
    } else {
        frame.setType('I');
        if (!f->source->proc.empty())
            f->source->proc(2, frame);
    }
    return 0;
}
