// parse -> write -> parse -> write over arbitrary text: the two written
// descriptions must be equal, and no query may read outside its records.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "streamsvr/format/SdpHelper.h"
#include "streamsvr/format/SdpParser.h"

using namespace Orvane::StreamSvr;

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
    if (first != b.getSdp())
        std::abort();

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
