#ifndef ORVANE_NETAUTOADAPTOR_ENCODEADJUST_NAAVIDEOENC_H
#define ORVANE_NETAUTOADAPTOR_ENCODEADJUST_NAAVIDEOENC_H

#include <cstdint>

#include "component/ComPtr.h"
#include "component/Unknown.h"

namespace Orvane {
namespace NetAutoAdaptor {

// Video format record: word 1 bit rate ("BitRate"), word 2 frame rate ("FPS").
struct VideoFormat
{
    std::uint32_t bitRate;
    std::uint32_t fps;
    std::uint32_t reserved[8];
};
static_assert(sizeof(VideoFormat) == 40, "VideoFormat is 10 words");

// The video encoder of one channel and stream, wherever it lives. The
// bodies here set last error 0x10030010 and fail.
class INAAVideoEnc : public Component::IUnknown
{
public:
    // Registered under "NetAutoAdaptor::NAAVideoEnc" by a host that has one.
    class IFactory : public Component::IFactoryUnknown
    {
    public:
        virtual INAAVideoEnc* create(int channel, int stream) = 0;
    };

    virtual bool getTemporaryFormat(VideoFormat& format);
    virtual bool setTemporaryFormat(const VideoFormat& format);
    virtual bool restorePresetFormat();
    virtual bool getFormatRange(VideoFormat& lowest, VideoFormat& highest);

    virtual bool reserved1();
    virtual bool reserved2();
    virtual bool reserved3();
    virtual bool reserved4();
    virtual bool reserved5();
    virtual bool reserved6();
    virtual bool reserved7();
    virtual bool reserved8();
    virtual bool reserved9();
    virtual bool reserved10();
    virtual bool reserved11();
    virtual bool reserved12();
    virtual bool reserved13();
    virtual bool reserved14();
    virtual bool reserved15();
    virtual bool reserved16();
    virtual bool reserved17();
    virtual bool reserved18();
    virtual bool reserved19();
    virtual bool reserved20();
    virtual bool reserved21();
    virtual bool reserved22();
    virtual bool reserved23();
    virtual bool reserved24();
    virtual bool reserved25();
    virtual bool reserved26();
    virtual bool reserved27();
    virtual bool reserved28();
};

typedef Component::TComPtr<INAAVideoEnc> NAAVideoEncPtr;

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
