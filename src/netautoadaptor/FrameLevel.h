#ifndef ORVANE_NETAUTOADAPTOR_FRAMELEVEL_H
#define ORVANE_NETAUTOADAPTOR_FRAMELEVEL_H

namespace Orvane {
namespace NetAutoAdaptor {

// The drop level of a frame from its 128-byte header (kind at 0, video
// letter at 18, scalable layer at 22): 1 key, 2 type 2, 3..10 'P' by layer,
// 7 other video and other kinds, -11 audio.
int mediaInfoToLevel(const void* header);

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
