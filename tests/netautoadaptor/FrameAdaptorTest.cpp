#include <gtest/gtest.h>

#include <cstring>

#include "infra/LastError.h"
#include "memory/SharedPtr.h"
#include "streamsvr/format/MediaFrame.h"
#include "streamsvr/session/NAAMediaFrameImpl.h"

using namespace Orvane;
using Orvane::StreamSvr::CNAAMediaFrameImpl;

namespace {

StreamSvr::CMediaFrame dataFrame(std::uint32_t n)
{
    StreamSvr::CMediaFrame f(n, StreamSvr::CMediaFrame::memPacket);
    std::uint8_t bytes[256];
    for (std::uint32_t i = 0; i < n && i < sizeof bytes; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    f.setBuffer(bytes, n);
    return f;
}

Stream::CMediaFrame head(std::uint32_t n)
{
    Stream::CMediaFrame h(n);
    std::uint8_t bytes[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    h.putBuffer(bytes, n);
    return h;
}

TEST(FrameAdaptorTest, WithoutHeadPacket)
{
    StreamSvr::CMediaFrame f = dataFrame(100);
    CNAAMediaFrameImpl w(f);
    EXPECT_EQ(100, w.size());
    EXPECT_EQ(f.getBuffer(), w.getBuffer());
    EXPECT_EQ(40, w.skip(40));
    EXPECT_EQ(60, w.remaining());
    EXPECT_EQ(40, w.getBuffer()[0]);
    EXPECT_EQ(100, w.skip(100));
    EXPECT_EQ(0, w.remaining());
    EXPECT_EQ(0, w.getAttribute());
    EXPECT_EQ(0u, w.getPushTime());
    EXPECT_TRUE(w.valid());
}

TEST(FrameAdaptorTest, HeadPacketComesFirst)
{
    StreamSvr::CMediaFrame f = dataFrame(100);
    CNAAMediaFrameImpl w(f);
    // Set after wrapping: seen, since nothing is cached.
    w.getFrame()->setHeadPacket(head(4));
    EXPECT_EQ(104, w.size());
    EXPECT_EQ(2, w.skip(2));
    EXPECT_EQ(0xA2, w.getBuffer()[0]);
    EXPECT_EQ(2, w.remaining());
    EXPECT_EQ(4, w.skip(2));
    EXPECT_EQ(w.getFrame()->getBuffer(), w.getBuffer());
    EXPECT_EQ(100, w.remaining());
    EXPECT_EQ(0, w.skip(-4));
    EXPECT_EQ(4, w.skip(4));
    EXPECT_EQ(0, w.skip(-10));  // never before the first byte
    EXPECT_EQ(0xA0, w.getBuffer()[0]);
}

TEST(FrameAdaptorTest, FieldsPassThrough)
{
    StreamSvr::CMediaFrame f = dataFrame(10);
    Memory::TSharedPtr<NetAutoAdaptor::IMediaFrame> p(new CNAAMediaFrameImpl(f));
    p->setLevel(0);
    EXPECT_EQ(0, p->getLevel());
    p->setLevel(3);
    EXPECT_EQ(3, p->getLevel());
    p->setSequence(77);
    EXPECT_EQ(77, p->getSequence());
    p->setChannel(4);
    EXPECT_EQ(4, p->getChannel());
    p->setAttribute(9);
    EXPECT_EQ(9, p->getAttribute());
    p->setPushTime(123456);
    EXPECT_EQ(123456u, p->getPushTime());
    p->setTimeStamp(5);
    EXPECT_EQ(5u, p->getTimeStamp());
    CNAAMediaFrameImpl* impl = static_cast<CNAAMediaFrameImpl*>(p.get());
    impl->getFrame()->setTime(7.9);
    EXPECT_EQ(7u, p->getTimeStamp());
    impl->setType('P');
    EXPECT_EQ('P', impl->getFrame()->getType());
    // The wrapper shares the frame's packet: the header is the same bytes.
    EXPECT_EQ(77u, f.getSequence());
    EXPECT_EQ(0, f.getLevel());  // the level is the copy's own record

    Infra::setLastError(0);
    EXPECT_FALSE(p->reserved3());
    EXPECT_EQ(0x10030010u, Infra::getLastError());
}

TEST(FrameAdaptorTest, EmptyFrame)
{
    StreamSvr::CMediaFrame empty;
    CNAAMediaFrameImpl w(empty);
    EXPECT_FALSE(w.valid());
    EXPECT_EQ(0, w.size());
    EXPECT_EQ(0, w.skip(5));
    EXPECT_EQ(0, w.remaining());
}

} // namespace
