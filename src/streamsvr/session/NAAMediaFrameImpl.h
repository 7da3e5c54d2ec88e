#ifndef ORVANE_STREAMSVR_SESSION_NAAMEDIAFRAMEIMPL_H
#define ORVANE_STREAMSVR_SESSION_NAAMEDIAFRAMEIMPL_H

#include <cstdint>

#include "netautoadaptor/MediaFrame.h"
#include "streamsvr/format/MediaFrame.h"

namespace Orvane {
namespace StreamSvr {

// The adaptation's view of one media-library frame: the head packet's bytes
// followed by the frame data, with a read offset and a push time.
class CNAAMediaFrameImpl : public NetAutoAdaptor::IMediaFrame
{
public:
    explicit CNAAMediaFrameImpl(const CMediaFrame& frame);
    ~CNAAMediaFrameImpl() override;

    const std::uint8_t* getBuffer() override;
    int size() override;
    void setLevel(int level) override;
    void setSequence(std::uint32_t seq) override;
    void setChannel(int channel) override;
    void setAttribute(int attribute) override;
    void setTimeStamp(std::uint64_t ts) override;
    void setPushTime(std::uint64_t ms) override;
    int getLevel() override;
    int getSequence() override;
    int getChannel() override;
    int getAttribute() override;
    std::uint64_t getTimeStamp() override;
    std::uint64_t getPushTime() override;
    int skip(int n) override;
    bool valid() override;

    virtual void setType(int letter);
    virtual CMediaFrame* getFrame();
    // Bytes left in the current piece (head packet, then data).
    virtual int remaining();

private:
    int headLength(Stream::CMediaFrame& head);

    CMediaFrame m_frame;
    int m_attribute;
    int m_offset;
    std::uint64_t m_pushTime;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
