// Records of one parsed session description and the line parser/writer
// entry points that fill them and turn them back into text.
#ifndef ORVANE_STREAMSVR_FORMAT_SDPTYPES_H
#define ORVANE_STREAMSVR_FORMAT_SDPTYPES_H

#include <cstdint>
#include <list>
#include <string>

#include "netframework/StrParser.h"

namespace Orvane {
namespace StreamSvr {

enum
{
    sdpMaxTextLength = 6143,  // longest string value kept (information, URI, attribute value)
    sdpLineBufferSize = 6148,
    sdpMaxWrittenLine = 6145  // characters of one written line before its CR LF
};

struct SdpOrigin
{
    char userName[32];
    std::uint64_t sessionId;
    std::uint64_t sessionVersion;
    char netType[16];
    char addrType[16];
    char address[64];
};

struct SdpConnection
{
    char netType[16];
    char addrType[16];
    char address[64];
    std::int32_t addrCount;  // 0 for a plain address
    std::int32_t ttl;
};

struct SdpBandwidth
{
    char type[16];
    std::uint64_t value;
};

struct SdpTime
{
    std::uint64_t start;
    std::uint64_t stop;
};

struct SdpZone
{
    std::uint64_t adjustment;
    char offset[16];
};

// Also the layout of a key ("k="): method in name, key in value.
struct SdpAttribute
{
    SdpAttribute();
    char name[32];
    std::string value;
};

struct SdpMedia
{
    SdpMedia();
    std::int32_t trackId;  // -1, or the number after "trackID=" in the control value
    std::string control;
    char mediaType[32];
    std::int32_t port;
    std::int32_t portCount;
    char protocol[16];
    std::int32_t payloadType;  // last decimal format, -1 when none is decimal
    std::list<std::string> formats;
    std::string information;
    std::list<SdpConnection> connections;
    std::list<SdpBandwidth> bandwidths;
    SdpAttribute key;
    std::list<SdpAttribute> attributes;
};

struct SdpSession
{
    SdpSession();  // the defaults of a fresh session
    std::int32_t version;
    SdpOrigin origin;
    char sessionName[32];
    std::string information;
    std::string uri;
    std::list<std::string> emails;
    std::list<std::string> phones;
    std::list<SdpConnection> connections;
    std::list<SdpBandwidth> bandwidths;
    std::list<SdpTime> times;
    std::list<SdpZone> zones;
    SdpAttribute key;
    std::list<SdpAttribute> attributes;
    std::list<SdpMedia> media;
};

struct SdpContext
{
    SdpContext();
    ~SdpContext();
    SdpContext(const SdpContext&) = delete;
    SdpContext& operator=(const SdpContext&) = delete;

    SdpSession* session;
    std::string output;
    NetFramework::CStrParser scanner;
};

// Copies at most size - 1 characters and always terminates; a cut is logged.
void sdp_Strncpy(char* dest, const char* src, int size);
// 0, or -1 when the scanner cannot take the text.
int sdp_parse(SdpContext* ctx, const char* text, int length);
void sdp_write(SdpContext* ctx);
void sdp_reset(SdpContext* ctx);
SdpMedia* sdp_get_media(SdpContext* ctx, int index);

// The track id carried by a control value ("...trackID=N", any case), or -1.
int sdp_track_id_of_control(const char* control);

} // namespace StreamSvr
} // namespace Orvane

#endif
