/*
 * Gives each operation of the encoder interface a body that reports it as unsupported, so an
 * implementation overrides just what it can do and a caller gets a plain failure for the rest.
 */
#include "netautoadaptor/encodeadjust/NAAVideoEnc.h"

#include "netautoadaptor/NAATypes.h"

namespace Orvane {
namespace NetAutoAdaptor {

// The parameters are unnamed and left untouched, so a caller must not read the format after a
// false result. The same holds for both outputs of getFormatRange.
bool INAAVideoEnc::getTemporaryFormat(VideoFormat&) { return notSupported(); }
bool INAAVideoEnc::setTemporaryFormat(const VideoFormat&) { return notSupported(); }
bool INAAVideoEnc::restorePresetFormat() { return notSupported(); }
bool INAAVideoEnc::getFormatRange(VideoFormat&, VideoFormat&) { return notSupported(); }

// Each reserved method is a virtual slot of its own. Removing or reordering the declarations would
// shift the slots after it, and an implementation built separately against the earlier layout
// would then be entered at the wrong method.
bool INAAVideoEnc::reserved1() { return notSupported(); }
bool INAAVideoEnc::reserved2() { return notSupported(); }
bool INAAVideoEnc::reserved3() { return notSupported(); }
bool INAAVideoEnc::reserved4() { return notSupported(); }
bool INAAVideoEnc::reserved5() { return notSupported(); }
bool INAAVideoEnc::reserved6() { return notSupported(); }
bool INAAVideoEnc::reserved7() { return notSupported(); }
bool INAAVideoEnc::reserved8() { return notSupported(); }
bool INAAVideoEnc::reserved9() { return notSupported(); }
bool INAAVideoEnc::reserved10() { return notSupported(); }
bool INAAVideoEnc::reserved11() { return notSupported(); }
bool INAAVideoEnc::reserved12() { return notSupported(); }
bool INAAVideoEnc::reserved13() { return notSupported(); }
bool INAAVideoEnc::reserved14() { return notSupported(); }
bool INAAVideoEnc::reserved15() { return notSupported(); }
bool INAAVideoEnc::reserved16() { return notSupported(); }
bool INAAVideoEnc::reserved17() { return notSupported(); }
bool INAAVideoEnc::reserved18() { return notSupported(); }
bool INAAVideoEnc::reserved19() { return notSupported(); }
bool INAAVideoEnc::reserved20() { return notSupported(); }
bool INAAVideoEnc::reserved21() { return notSupported(); }
bool INAAVideoEnc::reserved22() { return notSupported(); }
bool INAAVideoEnc::reserved23() { return notSupported(); }
bool INAAVideoEnc::reserved24() { return notSupported(); }
bool INAAVideoEnc::reserved25() { return notSupported(); }
bool INAAVideoEnc::reserved26() { return notSupported(); }
bool INAAVideoEnc::reserved27() { return notSupported(); }
bool INAAVideoEnc::reserved28() { return notSupported(); }

} // namespace NetAutoAdaptor
} // namespace Orvane
