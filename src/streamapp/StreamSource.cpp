/*
 * Supplies the default answers of the stream-source interface, so that a source or factory
 * overrides only what it can do. The creators give null, and the optional controls all go through
 * one helper that records the error and answers false.
 */
#include "streamapp/StreamSource.h"

#include "component/ComponentHelper.h"
#include "infra/LastError.h"

namespace Orvane {
namespace Stream {

namespace {

bool notSupported()
{
    // Set on every refusal, so a caller that gets false can tell an unsupported operation from
    // another failure.
    Infra::setLastError(Component::errorNotSupported);
    return false;
}

} // namespace

// The default creators leave the last error as it was.
IStreamSource* IStreamSource::IFactory::instance(std::uint32_t, std::uint32_t, const char*)
{
    return nullptr;
}

IStreamSource* IStreamSource::IFactory::createByFile(const char*, const char*)
{
    return nullptr;
}

IStreamSource* IStreamSource::IFactory::createByTime(const Json::Value&, const char*)
{
    return nullptr;
}

bool IStreamSource::pause() { return notSupported(); }
bool IStreamSource::play() { return notSupported(); }
bool IStreamSource::setSpeed(float) { return notSupported(); }
bool IStreamSource::seek(std::uint64_t) { return notSupported(); }
bool IStreamSource::seekByTime(const Infra::CTime&) { return notSupported(); }
bool IStreamSource::stepFrame(std::uint32_t, std::uint32_t) { return notSupported(); }
bool IStreamSource::seekByNpt(std::uint64_t) { return notSupported(); }
// The output argument is left untouched here, as in the two getters below.
bool IStreamSource::getCurrentTime(Infra::CTime&) { return notSupported(); }
bool IStreamSource::getSpeed(float&) { return notSupported(); }
bool IStreamSource::getErrorCode(int&) { return notSupported(); }
bool IStreamSource::setConfig(const Json::Value&) { return notSupported(); }
bool IStreamSource::forceIFrame() { return notSupported(); }

} // namespace Stream
} // namespace Orvane
