/*
 * Lets callers obtain a transformat through the component registry instead of naming its class.
 * initStreamSvrParseCreaterComponent builds the factory, whose constructor registers it; create
 * then gives a creater, whose createTransformat picks the class from the source type.
 */
#include "streamsvr/format/StreamParseCreater.h"

#include <memory>
#include <mutex>
#include <new>

#include "component/ComponentHelper.h"
#include "infra/LastError.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/TransformatOV.h"
#include "streamsvr/format/TransformatRtpRaw.h"

namespace Orvane {
namespace StreamSvr {

namespace {

const char kInterfaceName[] = "IStreamSvrStreamParseCreater";

} // namespace

ITransformat* IStreamParseCreater::createTransformat(int, int)
{
    Infra::setLastError(Component::errorNotSupported);
    return nullptr;
}

Infra::CVersion CStreamParseCreater::getVersion()
{
    return Infra::CVersion(kInterfaceName, 1, 0, 0, "$Rev: 0 $", "Mar 23 2018");
}

ITransformat* CStreamParseCreater::createTransformat(int srcType, int dstType)
{
    // The source type alone picks the class; the destination type is passed on without a look at
    // it here. Null means an unknown source type, which is logged, or a failed allocation, which
    // is not.
    switch (srcType) {
    case packetOwnFrames:
        return new (std::nothrow) CTransformatOV(dstType);
    case packetOwnInterleaved:
        return new (std::nothrow) CTransformatOVInterleave(dstType);
    case packetRtp:
    case packetRtpOwnFrames:
        // Both RTP kinds share one class, so the source type goes along as the second argument.
        return new (std::nothrow) CTransformatRtpRaw(dstType, srcType);
    default:
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "undefined src type: %d\n", srcType);
        return nullptr;
    }
}

CStreamParseCreaterFactory::CStreamParseCreaterFactory()
{
    Component::Detail::CComponentHelper::registerFactory(this, kInterfaceName);
}

CStreamParseCreaterFactory::~CStreamParseCreaterFactory()
{
    Component::Detail::CComponentHelper::unregisterFactory(this, kInterfaceName);
}

IStreamParseCreater* CStreamParseCreaterFactory::create() { return new (std::nothrow) CStreamParseCreater; }

void initStreamSvrParseCreaterComponent()
{
    // Under the transformat base's source name, as its other lines.
    STREAMSVR_LOG_AT("transformatbase", nullptr, CStreamLog::levelInfo,
                     "[StreamAppComponent] initStreamSvrParseCreaterComponent \n");
    // Built on first use; its destructor at exit takes it out of the
    // registry, which itself is never destroyed.
    static std::once_flag once;
    static std::unique_ptr<CStreamParseCreaterFactory> factory;
    // call_once also holds back threads that come in while the factory is being built, so they
    // return only after it is registered.
    std::call_once(once, [] { factory.reset(new CStreamParseCreaterFactory); });
}

} // namespace StreamSvr
} // namespace Orvane
