// The session-description object the RTSP client and the transformats read:
// one parsed session, media queries by position, and the text writer.
#ifndef ORVANE_STREAMSVR_FORMAT_SDPPARSER_H
#define ORVANE_STREAMSVR_FORMAT_SDPPARSER_H

#include <cstdint>
#include <list>

#include "streamsvr/format/SdpTypes.h"

namespace Orvane {
namespace StreamSvr {

class CSdpParser
{
public:
    enum MediaType { mediaAudio = 0, mediaVideo = 1, mediaText = 2, mediaApplication = 3, mediaMessage = 4, mediaOther = 5 };
    enum VideoEncode { videoH264 = 0, videoMp4 = 1, videoH265 = 2, videoSvac = 3, videoNone = 4 };
    enum AudioEncode { audioPcmu = 0, audioPcma = 1, audioAac = 2, audioMpa = 3, audioNone = 4 };
    enum Direction { dirSendRecv = 0, dirSendOnly = 1, dirRecvOnly = 2, dirNoMedia = 3 };

    CSdpParser();
    ~CSdpParser();
    CSdpParser(const CSdpParser&) = delete;
    CSdpParser& operator=(const CSdpParser&) = delete;

    int parse(const char* text);
    // Valid until the next getSdp, parse or the destructor.
    const char* getSdp();

    int getMediaTotalNum() const;
    int getSessionConnections(std::list<SdpConnection>& out) const;
    int getMediaConnections(int index, std::list<SdpConnection>& out) const;
    int getMediaPort(int index) const;
    int getMediaPayloadType(int index) const;
    const char* getMediaControl(int index) const;
    int getTrackIdByControl(const char* control) const;
    const char* getMediaAttribute(int index, const char* name) const;
    int getMediaType(int index) const;
    int getVideoEncodeType(int* index) const;
    int getAudioEncodeType(int* index) const;
    int getRtpmap(int index, char* name, int size) const;
    int getClockRate(int index) const;
    int getAudioRtpmap(int index) const;
    int getMediaDirection(int index) const;
    int getPacketizationMode() const;
    int isPrivateRtpPayload() const;

    static std::int8_t sdp_sample_rate_code(std::uint32_t sampleRate);

    // The parsed session, for readers that need more than the queries.
    const SdpSession& session() const { return *m_context->session; }
    const SdpMedia* media(int index) const;

private:
    int findEncode(const char* type, const char* const* names, const int* codes, int count, int none,
                   int* index) const;
    const SdpAttribute* rtpmapPrefixAttr(int index) const;

    SdpContext* m_context;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
