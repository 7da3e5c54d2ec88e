// What a media session's track configuration carries to its data sink and
// data sources: a type word, the session description and a start time.
#ifndef ORVANE_STREAMSVR_SESSION_MEDIAPARAMETER_H
#define ORVANE_STREAMSVR_SESSION_MEDIAPARAMETER_H

#include <cstdint>
#include <string>

#include "streamsvr/format/Transformat.h"

namespace Orvane {
namespace StreamSvr {

struct MediaParameter
{
    int type = 0;
    std::string text;  // normally SDP
    std::int32_t words[3] = {0, 0, 0};
    std::int64_t value = -1;

    // A view for the media library's transformats; valid while this record
    // lives and its text is not changed.
    TransformatParam toTransformatParam() const
    {
        TransformatParam p = {static_cast<std::uint32_t>(type), text.c_str()};
        for (int i = 0; i < 3; ++i)
            p.words[i] = words[i];
        p.startTime = value;
        return p;
    }
};

}  // namespace StreamSvr
}  // namespace Orvane

#endif
