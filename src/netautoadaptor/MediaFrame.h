#ifndef ORVANE_NETAUTOADAPTOR_MEDIAFRAME_H
#define ORVANE_NETAUTOADAPTOR_MEDIAFRAME_H

#include <cstdint>

#include "memory/SharedPtr.h"

namespace Orvane {
namespace NetAutoAdaptor {

// The adaptation's view of one outgoing frame. Every operation has a body
// here, so an implementation overrides only what it supports.
class IMediaFrame
{
public:
    virtual ~IMediaFrame();

    virtual const std::uint8_t* getBuffer();   // bytes at the read offset
    virtual int size();                        // total bytes
    virtual void setLevel(int level);
    virtual void setSequence(std::uint32_t seq);
    virtual void setChannel(int channel);
    virtual void setAttribute(int attribute);
    virtual void setTimeStamp(std::uint64_t ts);
    virtual void setPushTime(std::uint64_t ms);
    virtual int getLevel();
    virtual int getSequence();
    virtual int getChannel();
    virtual int getAttribute();
    virtual std::uint64_t getTimeStamp();
    virtual std::uint64_t getPushTime();
    virtual int skip(int n);                   // advances the read offset, returns it
    virtual bool valid();

    // Reserved slots: last error 0x10030010 and false.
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
};

typedef Memory::TSharedPtr<IMediaFrame> MediaFramePtr;

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
