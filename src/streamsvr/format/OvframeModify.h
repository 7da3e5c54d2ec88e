#ifndef ORVANE_STREAMSVR_FORMAT_OVFRAMEMODIFY_H
#define ORVANE_STREAMSVR_FORMAT_OVFRAMEMODIFY_H

#include <cstdint>

#include "component/Unknown.h"

namespace Orvane {
namespace StreamSvr {

// Optional component ("IOvframeModify", class "Local") that decides the
// 0xB1, 0xA0 and 0xA1 items of own frames. The library ships none.
class IOvframeModify : public Component::IUnknown
{
public:
    class IFactory : public Component::IFactoryUnknown
    {
    public:
        virtual IOvframeModify* create() = 0;
    };

    // Fills the 0xB1 item's length byte and two data bytes (item points
    // just behind the tag).
    virtual int fillB1Item(std::uint8_t* item) = 0;
    virtual bool useA0Item() = 0;
    virtual bool useA1Item() = 0;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
