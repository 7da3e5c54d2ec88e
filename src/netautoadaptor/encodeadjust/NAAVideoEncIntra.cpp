/*
 * Translates between VideoFormat and the JSON that the device's components exchange.
 * getLocalVideoEnc goes through a keyed table, whose creator makes the object and runs init to
 * fetch the three components. After that, reading the temporary format also caches its JSON, and
 * setting one writes the new rates over that cache. The format range combines two sources: the
 * configuration gives the upper end and the encoder's capabilities the lower bit rate.
 */
#include "netautoadaptor/encodeadjust/NAAVideoEncIntra.h"

#include "component/ComponentHelper.h"
#include "component/SingletonFactory.h"
#include "infra/Log.h"

namespace Orvane {
namespace Component {
namespace Detail {

// A new bridge is kept only when its components were found.
template <>
struct object_creator<NetAutoAdaptor::CNAAVideoEncIntra, NetAutoAdaptor::CNAAVideoEncIntra::SKey>
{
    // This specialisation must stay ahead of the code that uses Table, since a template may not be
    // specialised after it has been instantiated. init is a separate step because a constructor
    // could not report a missing component by its result; a failed allocation likewise ends in
    // null.
    static NetAutoAdaptor::CNAAVideoEncIntra* create(const NetAutoAdaptor::CNAAVideoEncIntra::SKey& key)
    {
        NetAutoAdaptor::CNAAVideoEncIntra* obj = new (std::nothrow) NetAutoAdaptor::CNAAVideoEncIntra(key);
        if (obj && !obj->init()) {
            obj->destroy();
            obj = nullptr;
        }
        return obj;
    }
};

} // namespace Detail
} // namespace Component

namespace NetAutoAdaptor {

// Expects a local string called fullName where it is used, which is why the methods that log
// declare one. __LINE__ gives the line of the call, not of this macro.
#define ENC_LOG(...)                                                                                  \
    ::Orvane::Infra::logLibName(2, "Unknown", "NAAVideoEncIntra", fullName, __LINE__, "Unknown", __VA_ARGS__)
// Uses three arguments, so ENC_ARGS has to come first after a format that begins with ENC_FMT.
#define ENC_FMT "obj:%p UI[%d:%d]"
#define ENC_ARGS (const void*)this, m_channel, m_stream

namespace {
typedef Component::TSingletonFactory<CNAAVideoEncIntra::STag, CNAAVideoEncIntra, CNAAVideoEncIntra::SKey> Table;
} // namespace

CNAAVideoEncIntra* CNAAVideoEncIntra::create(const SKey& key) { return Table::create(key); }

CNAAVideoEncIntra::CNAAVideoEncIntra(const SKey& key) : m_channel(key.channel), m_stream(key.stream), m_key(key) {}

CNAAVideoEncIntra::~CNAAVideoEncIntra() {}

// Instances must come from new, as the creator above does.
void CNAAVideoEncIntra::destroy() { delete this; }

Infra::CVersion CNAAVideoEncIntra::getVersion()
{
    return Infra::CVersion("Unknown", 4, 0, 0, "Unknown", "Jan 13 2017");
}

// Stops at the first component that is missing. Those already fetched stay in their members and go
// with the object, which the creator then destroys.
bool CNAAVideoEncIntra::init()
{
    static const char* fullName = "Orvane::NetAutoAdaptor::CNAAVideoEncIntra::init";
    // The trailing arguments follow IDevVideoEnc::IFactory::create, so the 0 fills its reserved
    // parameter. The other two components are fetched without a channel or stream.
    m_videoEnc = Component::getComponentInstance<Media::IDevVideoEnc>("DevVideoEnc", "Local",
                                                                      Component::emptyServerInfo(), m_channel, 0,
                                                                      m_stream);
    if (!m_videoEnc) {
        ENC_LOG(ENC_FMT "getComponentInstance<Media::IDevVideoEnc> failed.\n", ENC_ARGS);
        return false;
    }
    m_configMgr = Component::getComponentInstance<Manager::IConfigManager>("ConfigManager", "Local",
                                                                           Component::emptyServerInfo());
    if (!m_configMgr) {
        ENC_LOG(ENC_FMT "getComponentInstance<Manager::IConfigManager> failed.\n", ENC_ARGS);
        return false;
    }
    m_encode = Component::getComponentInstance<Media::IEncode>("Encode", "Local", Component::emptyServerInfo());
    if (!m_encode) {
        ENC_LOG(ENC_FMT "getComponentInstance<Media::IEncode> failed.\n", ENC_ARGS);
        return false;
    }
    return true;
}

// Writes format just when both members convert, so a failure leaves the caller's values alone.
// {"BitRate": 2048, "FPS": 25} gives 2048 and 25; a BitRate of -1 or "2048" as a string is
// refused. isObject() comes first because isMember() needs an object, and the conversion tests
// keep asUInt() from raising an error.
bool CNAAVideoEncIntra::videoFmtJsonToArgs(const Json::Value& value, VideoFormat& format)
{
    static const char* fullName = "Orvane::NetAutoAdaptor::CNAAVideoEncIntra::videoFmtJsonToArgs";
    if (value.isObject() && value.isMember("BitRate") && value.isMember("FPS") && value["BitRate"].isConvertibleTo(Json::uintValue)
        && value["FPS"].isConvertibleTo(Json::uintValue)) {
        format.bitRate = value["BitRate"].asUInt();
        format.fps = value["FPS"].asUInt();
        return true;
    }
    ENC_LOG(ENC_FMT "%s\n", ENC_ARGS, value.toStyledString().c_str());
    return false;
}

bool CNAAVideoEncIntra::getTemporaryFormat(VideoFormat& format)
{
    static const char* fullName = "Orvane::NetAutoAdaptor::CNAAVideoEncIntra::getTemporaryFormat";
    if (!m_videoEnc) {
        ENC_LOG("%s field.\n", "m_videoEnc != NULL");
        return false;
    }
    Json::Value value;
    if (!m_videoEnc->getTemporaryFormat(value)) {
        ENC_LOG(ENC_FMT "getTemporaryFormat failed.\n", ENC_ARGS);
        return false;
    }
    if (!videoFmtJsonToArgs(value, format))
        return false;
    // Cached after the conversion succeeded, so a malformed answer does not replace the last good
    // one.
    m_tmpFormat = value;
    return true;
}

bool CNAAVideoEncIntra::setTemporaryFormat(const VideoFormat& format)
{
    static const char* fullName = "Orvane::NetAutoAdaptor::CNAAVideoEncIntra::setTemporaryFormat";
    if (!m_videoEnc) {
        ENC_LOG("%s field.\n", "m_videoEnc != NULL");
        return false;
    }
    // Starts from the cached JSON so that members other than the two rates go back as the encoder
    // reported them. With 2048 and 25 cached, a request for 1024 and 15 changes just those two.
    // Before a successful read there is no cache and the encoder gets the two rates alone. value
    // is a copy, so the cache itself stays as read.
    Json::Value value = m_tmpFormat.isObject() ? m_tmpFormat : Json::Value(Json::objectValue);
    value["BitRate"] = Json::UInt(format.bitRate);
    value["FPS"] = Json::UInt(format.fps);
    if (!m_videoEnc->setTemporaryFormat(value)) {
        ENC_LOG(ENC_FMT "setTemporaryFormat failed.\n", ENC_ARGS);
        return false;
    }
    return true;
}

bool CNAAVideoEncIntra::restorePresetFormat()
{
    static const char* fullName = "Orvane::NetAutoAdaptor::CNAAVideoEncIntra::restorePresetFormat";
    if (!m_videoEnc) {
        ENC_LOG("%s field.\n", "m_videoEnc != NULL");
        return false;
    }
    if (!m_videoEnc->restorePresetFormat()) {
        ENC_LOG(ENC_FMT "restorePresetFormat failed.\n", ENC_ARGS);
        return false;
    }
    return true;
}

// lowest and highest are written together at the very end, so they are unchanged on failure.
bool CNAAVideoEncIntra::getFormatRange(VideoFormat& lowest, VideoFormat& highest)
{
    static const char* fullName = "Orvane::NetAutoAdaptor::CNAAVideoEncIntra::getFormatRange";
    if (!m_configMgr || !m_encode) {
        ENC_LOG("%s field.\n", "m_configMgr != NULL && m_encode != NULL");
        return false;
    }
    Json::Value config;
    if (!m_configMgr->getConfig("Encode", config) || config.isNull()) {
        ENC_LOG(ENC_FMT "getConfig failed.\n", ENC_ARGS);
        return false;
    }
    const char* list;
    Json::ArrayIndex index;
    // Stream 0 is the first entry of MainFormat; streams 1 to 3 are entries 0 to 2 of ExtraFormat,
    // so stream 2 reads ExtraFormat[1].
    if (m_stream == 0) {
        list = "MainFormat";
        index = 0;
    } else if (m_stream >= 1 && m_stream <= 3) {
        list = "ExtraFormat";
        index = Json::ArrayIndex(m_stream - 1);
    } else {
        ENC_LOG(ENC_FMT "Unsupported stream:%d\n", ENC_ARGS, m_stream);
        return false;
    }
    // A channel outside the array becomes a null value here, which the isObject() test below
    // reports as a table error.
    const Json::Value channelConfig = (config.isArray() && m_channel >= 0 && Json::ArrayIndex(m_channel) < config.size())
        ? config[Json::ArrayIndex(m_channel)] : Json::Value();
    // The order matters: each test makes sure the next lookup is made on a value of the right
    // kind.
    if (!channelConfig.isObject() || !channelConfig.isMember(list) || !channelConfig[list].isArray()
        || channelConfig[list].size() <= index || !channelConfig[list][index].isObject()
        || !channelConfig[list][index].isMember("Video")) {
        ENC_LOG(ENC_FMT "table error.\n", ENC_ARGS);
        return false;
    }
    // The configured format serves as the upper end of the range, for both rates.
    VideoFormat high = VideoFormat();
    if (!videoFmtJsonToArgs(channelConfig[list][index]["Video"], high))
        return false;

    // The query carries this channel's configuration alone, in an array of one. The answer is
    // therefore read at index 0 below, not at m_channel.
    Json::Value params(Json::arrayValue);
    params.append(channelConfig);
    Json::Value caps;
    if (!m_encode->getConfigCaps(m_channel, m_stream, params, caps)) {
        ENC_LOG(ENC_FMT "getConfigCaps failed.\n", ENC_ARGS);
        return false;
    }
    bool ok = caps.isArray() && caps.size() == 1 && caps[0u].isObject() && caps[0u].isMember(list)
        && caps[0u][list].isArray() && caps[0u][list].size() > index && caps[0u][list][index].isObject()
        && caps[0u][list][index].isMember("Video") && caps[0u][list][index]["Video"].isObject()
        && caps[0u][list][index]["Video"].isMember("BitRateOptions");
    // Two entries are required, though only the first, the lower bound, is used.
    const Json::Value options = ok ? caps[0u][list][index]["Video"]["BitRateOptions"] : Json::Value();
    if (!ok || !options.isArray() || options.size() != 2 || !options[0u].isIntegral()) {
        ENC_LOG(ENC_FMT "table error.\n", ENC_ARGS);
        return false;
    }
    VideoFormat low = VideoFormat();
    // An integral entry may still be negative or too large for 32 bits. It becomes 0 here and is
    // refused by the next check.
    low.bitRate = options[0u].isConvertibleTo(Json::uintValue) ? options[0u].asUInt() : 0;
    low.fps = 1;
    // With options [256, 8192] and a configured 2048 at 25 frames, the range is 256 at 1 up to
    // 2048 at 25. A configured bit rate of 128 would lie below 256 and fail.
    if (low.bitRate == 0 || low.bitRate > high.bitRate || high.fps < 1) {
        ENC_LOG(ENC_FMT "min(%u, %u),max(%u, %u).\n", ENC_ARGS, 1u, low.bitRate, high.fps, high.bitRate);
        return false;
    }
    lowest = low;
    highest = high;
    return true;
}

NAAVideoEncPtr getLocalVideoEnc(int channel, int stream)
{
    // The braces fill SKey in declaration order; swapping its two int fields would swap channel
    // and stream here without a compile error.
    CNAAVideoEncIntra::SKey key = {channel, stream};
    CNAAVideoEncIntra* obj = CNAAVideoEncIntra::create(key);
    return NAAVideoEncPtr(obj);
}

} // namespace NetAutoAdaptor
} // namespace Orvane
