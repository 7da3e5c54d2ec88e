#ifndef ORVANE_NETAUTOADAPTOR_ENCODEADJUST_NAAVIDEOENCINTRA_H
#define ORVANE_NETAUTOADAPTOR_ENCODEADJUST_NAAVIDEOENCINTRA_H

#include <json/json.h>

#include "component/ComPtr.h"
#include "netautoadaptor/encodeadjust/EncoderComponents.h"
#include "netautoadaptor/encodeadjust/NAAVideoEnc.h"

namespace Orvane {
namespace NetAutoAdaptor {

// Local encoder bridge over the "DevVideoEnc", "ConfigManager" and "Encode"
// components; one instance per (channel, stream).
class CNAAVideoEncIntra : public INAAVideoEnc
{
public:
    struct SKey
    {
        int channel;
        int stream;
        bool operator==(const SKey& other) const { return channel == other.channel && stream == other.stream; }
    };
    struct STag
    {
    };

    // The instance of the key, found or made; null when the components are
    // missing (nothing stays in the table then).
    static CNAAVideoEncIntra* create(const SKey& key);

    explicit CNAAVideoEncIntra(const SKey& key);
    ~CNAAVideoEncIntra() override;

    void destroy() override;
    Infra::CVersion getVersion() override;

    bool init();
    bool getTemporaryFormat(VideoFormat& format) override;
    bool setTemporaryFormat(const VideoFormat& format) override;
    bool restorePresetFormat() override;
    bool getFormatRange(VideoFormat& lowest, VideoFormat& highest) override;

    const SKey& getKey() const { return m_key; }

private:
    bool videoFmtJsonToArgs(const Json::Value& value, VideoFormat& format);

    Component::TComPtr<Media::IDevVideoEnc> m_videoEnc;
    Component::TComPtr<Manager::IConfigManager> m_configMgr;
    Component::TComPtr<Media::IEncode> m_encode;
    Json::Value m_tmpFormat;
    int m_channel;
    int m_stream;
    SKey m_key;
};

// The local bridge for a channel and stream, or an empty pointer.
NAAVideoEncPtr getLocalVideoEnc(int channel, int stream);

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
