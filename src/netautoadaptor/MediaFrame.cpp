/*
 * Gives each frame operation a default that reports "nothing here": setters ignore their value and
 * getters return null, -1 or an all-ones time, so callers can recognise what an implementation
 * left out.
 */
#include "netautoadaptor/MediaFrame.h"

#include "netautoadaptor/NAATypes.h"

namespace Orvane {
namespace NetAutoAdaptor {

IMediaFrame::~IMediaFrame() {}

const std::uint8_t* IMediaFrame::getBuffer() { return nullptr; }
// frameBytes turns this -1 into 0 bytes, so such a frame takes no queue capacity.
int IMediaFrame::size() { return -1; }
void IMediaFrame::setLevel(int) {}
void IMediaFrame::setSequence(std::uint32_t) {}
void IMediaFrame::setChannel(int) {}
void IMediaFrame::setAttribute(int) {}
void IMediaFrame::setTimeStamp(std::uint64_t) {}
void IMediaFrame::setPushTime(std::uint64_t) {}
// No drop level has this value, so CFrameQueue::pushFrame refuses a frame that does not override
// it.
int IMediaFrame::getLevel() { return -1; }
int IMediaFrame::getSequence() { return -1; }
int IMediaFrame::getChannel() { return -1; }
int IMediaFrame::getAttribute() { return -1; }
std::uint64_t IMediaFrame::getTimeStamp() { return ~std::uint64_t(0); }
// The largest possible time, so headDelay reports 0 for such a frame instead of a huge delay.
std::uint64_t IMediaFrame::getPushTime() { return ~std::uint64_t(0); }
int IMediaFrame::skip(int) { return -1; }
bool IMediaFrame::valid() { return false; }

// The slots hold positions in the virtual table; removing or reordering them would break
// implementations built separately against this layout.
bool IMediaFrame::reserved1() { return notSupported(); }
bool IMediaFrame::reserved2() { return notSupported(); }
bool IMediaFrame::reserved3() { return notSupported(); }
bool IMediaFrame::reserved4() { return notSupported(); }
bool IMediaFrame::reserved5() { return notSupported(); }
bool IMediaFrame::reserved6() { return notSupported(); }
bool IMediaFrame::reserved7() { return notSupported(); }
bool IMediaFrame::reserved8() { return notSupported(); }
bool IMediaFrame::reserved9() { return notSupported(); }
bool IMediaFrame::reserved10() { return notSupported(); }
bool IMediaFrame::reserved11() { return notSupported(); }
bool IMediaFrame::reserved12() { return notSupported(); }
bool IMediaFrame::reserved13() { return notSupported(); }
bool IMediaFrame::reserved14() { return notSupported(); }
bool IMediaFrame::reserved15() { return notSupported(); }
bool IMediaFrame::reserved16() { return notSupported(); }

} // namespace NetAutoAdaptor
} // namespace Orvane
