/*
 * Applies lower, raise and restore requests to one video encoder. setPolicy finds the encoder,
 * builds the rate algorithm and joins the group manager. notifyAdjust just posts a request to that
 * manager, while executeAdjust carries one out: it refreshes the bounds, asks the group, reads the
 * temporary format, lets the algorithm change it and writes it back. restore acts at once and
 * returns the encoder to its preset format.
 */
#include "netautoadaptor/encodeadjust/EncodeAdjust.h"

#include <new>

#include "component/ComponentHelper.h"
#include "netautoadaptor/NAALog.h"
#include "netautoadaptor/SharedOptions.h"
#include "netautoadaptor/encodeadjust/AdjustAlg.h"
#include "netautoadaptor/encodeadjust/GroupManager.h"
#include "netautoadaptor/encodeadjust/NAAVideoEncIntra.h"

namespace Orvane {
namespace NetAutoAdaptor {

#define UI_ARGS NAA_UI_ARGS(m_options->identity())

CEncodeAdjust* CEncodeAdjust::CFactory::create(const CSharedOptions* options)
{
    return new (std::nothrow) CEncodeAdjust(options);
}

void CEncodeAdjust::CFactory::ensureRegistered() { TRegisteredFactory<CFactory>::ensureRegistered(factoryName()); }

CEncodeAdjust::CEncodeAdjust(const CSharedOptions* options)
    : m_options(options), m_adjustAlg(nullptr), m_joined(false)
{
}

CEncodeAdjust::~CEncodeAdjust()
{
    // Leaves the group before the algorithm is freed, since the group rules read members'
    // positions, which live in m_adjustAlg. m_joined tells whether join succeeded.
    if (m_joined)
        if (CGroupManager* manager = CGroupManager::instance())
            manager->leave(m_options, this);
    delete m_adjustAlg;
}

bool CEncodeAdjust::setPolicy(std::uint32_t flags)
{
    if ((flags & naaAdjustEncoder) == 0) {
        NAA_LOG(2, NAA_UI_FMT "policy:%#x\n", UI_ARGS, flags);
        return false;
    }
    const UserInfo& id = m_options->identity();
    m_videoEnc = Component::getComponentInstance<INAAVideoEnc>("NetAutoAdaptor::NAAVideoEnc", "Local",
                                                               Component::emptyServerInfo(), id.channelId,
                                                               id.streamType);
    if (!m_videoEnc) {
        NAA_LOG(6, NAA_UI_FMT "Get Local INAAVideoEnc failed\n", UI_ARGS);
        m_videoEnc = getLocalVideoEnc(id.channelId, id.streamType);
    }
    if (!m_videoEnc) {
        NAA_LOG(2, NAA_UI_FMT "Get INAAVideoEnc failed.\n", UI_ARGS);
        return false;
    }
    // Nulled so that flags selecting neither rate cannot leave a dangling pointer. With both flags
    // the frame rate algorithm owns bps, so deleting m_adjustAlg alone frees the pair.
    delete m_adjustAlg;
    m_adjustAlg = nullptr;
    CBPSAdjustAlg* bps = nullptr;
    if (flags & naaAdjustBitrate)
        m_adjustAlg = bps = new CBPSAdjustAlg(m_options);
    // Without the bit rate flag bps is null here; the algorithm's init then fails and setPolicy
    // returns false.
    if (flags & naaAdjustFramerate)
        m_adjustAlg = new CFPSAdjustAlg(m_options, bps);
    // A repeated setPolicy replaces the algorithm but keeps an existing membership.
    if (!m_joined)
        if (CGroupManager* manager = CGroupManager::instance())
            m_joined = manager->join(m_options, this);
    return init();
}

bool CEncodeAdjust::readRange(VideoFormat& lowest, VideoFormat& highest)
{
    if (m_adjustAlg == nullptr || !m_videoEnc) {
        NAA_LOG(2, "%s field.\n", "m_adjustAlg != NULL && m_videoEnc != NULL");
        return false;
    }
    lowest = VideoFormat();
    highest = VideoFormat();
    if (!m_videoEnc->getFormatRange(lowest, highest))
        return false;
    if (m_options->hasAlgorithm(ALG_MIN_BITRATE_RATIO)) {
        // The product is taken in 64 bits so that a large rate cannot overflow. The floor can only
        // raise the encoder's own minimum: highest 4000 at 50 gives 2000, which replaces a lowest
        // of 500 but not one of 2500.
        std::uint64_t floor = std::uint64_t(highest.bitRate) * m_options->minBitrateRatioParam() / 100;
        if (floor > lowest.bitRate)
            lowest.bitRate = static_cast<std::uint32_t>(floor);
    }
    return true;
}

bool CEncodeAdjust::init()
{
    VideoFormat lowest, highest;
    return readRange(lowest, highest) && m_adjustAlg->init(lowest, highest);
}

bool CEncodeAdjust::update()
{
    VideoFormat lowest, highest;
    return readRange(lowest, highest) && m_adjustAlg->update(lowest, highest);
}

bool CEncodeAdjust::notifyAdjust(const AdjustRequest& request)
{
    if (m_adjustAlg == nullptr) {
        NAA_LOG(2, "%s field.\n", "m_adjustAlg != NULL");
        return false;
    }
    CGroupManager* manager = CGroupManager::instance();
    return manager != nullptr && manager->postRequest(this, request);
}

bool CEncodeAdjust::executeAdjust(const AdjustRequest& request)
{
    if (m_adjustAlg == nullptr || !m_videoEnc) {
        NAA_LOG(2, "%s field.\n", "m_adjustAlg != NULL && m_videoEnc != NULL");
        return false;
    }
    // The encoder's range and the ratio option may have changed since the last step, so the bounds
    // are read again before the group is asked and the new rate is computed.
    if (!update())
        return false;
    CGroupManager* manager = CGroupManager::instance();
    // A refusal by the group returns false here, whereas restore reports it as true.
    if (manager == nullptr || !manager->testAdjust(m_options, this, request))
        return false;
    VideoFormat format = VideoFormat();
    if (!m_videoEnc->getTemporaryFormat(format)) {
        NAA_LOG(2, NAA_UI_FMT "getTmpFormat failed.\n", UI_ARGS);
        return false;
    }
    int result;
    switch (request.method) {
    case adjustLower: result = m_adjustAlg->decrease(request.bandwidth, format); break;
    case adjustRaise: result = m_adjustAlg->increase(request.bandwidth, format); break;
    case adjustRestore: result = m_adjustAlg->restore(format); break;
    default: return true;
    }
    // No change and already at the bound both count as handled, and the encoder is left alone.
    if (result != adjustWritten)
        return true;
    NAA_LOGM(logEncodeAdjust, 4, NAA_UI_FMT "setTmpFormat,Method:%d, BPS:%u, FPS:%u\n", UI_ARGS, int(request.method),
             format.bitRate, format.fps);
    return m_videoEnc->setTemporaryFormat(format);
}

bool CEncodeAdjust::restore()
{
    if (!m_videoEnc) {
        NAA_LOG(2, "%s field.\n", "m_videoEnc != NULL");
        return false;
    }
    AdjustRequest request = AdjustRequest();
    request.method = adjustRestore;
    CGroupManager* manager = CGroupManager::instance();
    if (manager == nullptr)
        return true;
    // The cancel comes before the group test, so it happens even when the group then refuses the
    // restore.
    manager->cancelRequest(this);
    if (!manager->testAdjust(m_options, this, request))
        return true;
    if (m_adjustAlg == nullptr) {
        NAA_LOG(2, "%s field.\n", "m_adjustAlg != NULL");
        return false;
    }
    if (!update())
        return false;
    VideoFormat format = VideoFormat();
    if (!m_videoEnc->getTemporaryFormat(format)) {
        NAA_LOG(2, NAA_UI_FMT "getTmpFormat failed.\n", UI_ARGS);
        return false;
    }
    // The algorithm moves its position to the maximum and tells whether the encoder's bit rate
    // differs from it. The format it fills in is not used, because restorePresetFormat does the
    // writing.
    if (m_adjustAlg->restore(format) != adjustWritten)
        return true;
    NAA_LOGM(logEncodeAdjust, 4, NAA_UI_FMT "restoreFormat.\n", UI_ARGS);
    return m_videoEnc->restorePresetFormat();
}

std::uint32_t CEncodeAdjust::fidelity()
{
    if (m_adjustAlg == nullptr) {
        NAA_LOG(2, "%s field.\n", "m_adjustAlg != NULL");
        // Without an algorithm the encoder is reported as being at the top of its range.
        return 100;
    }
    return m_adjustAlg->fidelity();
}

bool CEncodeAdjust::testForceSync()
{
    if (m_adjustAlg == nullptr) {
        NAA_LOG(2, "%s field.\n", "m_adjustAlg != NULL");
        return false;
    }
    return m_options->hasAlgorithm(2);
}

void CEncodeAdjust::dump() { NAA_LOG(4, NAA_UI_FMT "Fidelity:% d\n", UI_ARGS, int(fidelity())); }

} // namespace NetAutoAdaptor
} // namespace Orvane
