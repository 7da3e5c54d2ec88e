// parse -> write -> parse -> write over arbitrary text: the two written
// descriptions must be equal, and no query may read outside its records.
// An IP6 connection with an address count is written as "addr/count" and
// read back as a TTL, so such descriptions settle one round later.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "streamsvr/format/SdpHelper.h"
#include "streamsvr/format/SdpParser.h"

using namespace Orvane::StreamSvr;

namespace {

bool ip6Count(const std::list<SdpConnection>& list)
{
    for (const SdpConnection& c : list)
        if (std::strcmp(c.addrType, "IP6") == 0 && c.addrCount >= 2)
            return true;
    return false;
}

bool hasIp6Count(const CSdpParser& p)
{
    if (ip6Count(p.session().connections))
        return true;
    for (const SdpMedia& m : p.session().media)
        if (ip6Count(m.connections))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the parser takes NUL-terminated text
    CSdpParser a;
    if (a.parse(text.c_str()) != 0)
        std::abort();
    std::string first = a.getSdp();
    CSdpParser b;
    if (b.parse(first.c_str()) != 0)
        std::abort();
    std::string second = b.getSdp();
    if (first != second) {
        if (!hasIp6Count(a))
            std::abort();
        CSdpParser c;
        if (c.parse(second.c_str()) != 0 || second != c.getSdp())
            std::abort();
    }

    CSdpHelper h(&a);
    uint8_t buf[1024];
    H264ParamSets ps;
    CodecConfig cfg;
    for (int i = -1; i <= a.getMediaTotalNum(); ++i) {
        std::uint32_t kind = 0;
        std::uint8_t code = 0;
        h.getPayload(i, &kind, &code);
        h.getSample(i);
        h.getAudioToneNum(i);
        h.getMediaDirection(i);
        a.getMediaControl(i);
        a.getAudioRtpmap(i);
        char name[8];
        a.getRtpmap(i, name, sizeof name);
    }
    h.getH264ParameterSets(buf, sizeof buf, &ps);
    h.getMpeg4Config(buf, sizeof buf, &cfg);
    h.getVorbisConfig(buf, sizeof buf, &cfg);
    std::uint32_t rate, channels;
    h.parseAACSdp(&rate, &channels);
    int idx;
    a.getVideoEncodeType(&idx);
    a.getAudioEncodeType(&idx);
    return 0;
}
