#ifndef ORVANE_NETAUTOADAPTOR_NAATYPES_H
#define ORVANE_NETAUTOADAPTOR_NAATYPES_H

#include <cstdint>

namespace Orvane {
namespace NetAutoAdaptor {

// Identity of a policy and of everything built for it (8 words).
struct UserInfo
{
    std::int32_t channelId;
    std::int32_t streamType;  // 0 main stream, anything else auxiliary
    std::int32_t uid;
    std::int32_t extra[5];    // carried unchanged
};

// Policy configuration (16 words).
struct NAAConfig
{
    std::uint32_t flags;          // 0x1 bit rate, 0x8 frame rate, 0x100 drop frames
    std::int32_t maxQueueDelay;   // ms
    std::int32_t maxDataLength;   // KB; 0 takes the manager's share
    std::int32_t threshold;       // ms
    std::int32_t statSlot;        // ms
    std::int32_t resumeSlot;      // ms
    std::uint8_t role;            // 0 drives the encoder, else only reports
    std::uint8_t rolePad[3];
    std::uint32_t reserved[9];
};

enum
{
    naaAdjustBitrate = 0x1,
    naaAdjustFramerate = 0x8,
    naaAdjustEncoder = 0x9,
    naaDropFrame = 0x100,
};

// The default configuration {0x100, 8000, 0, 2000, 2000, 20000, 0, ...}.
NAAConfig defaultNAAConfig();

// Body of every optional interface operation that is not provided: sets last
// error 0x10030010 (not supported) and returns false.
bool notSupported();

// Request to the encoder adjustment (16 words).
struct AdjustRequest
{
    std::uint32_t bandwidth;  // kbit/s
    std::uint32_t delay;      // ms
    std::uint32_t method;     // 1 lower, 2 raise, 3 restore
    std::uint32_t reserved[13];
};

enum { adjustLower = 1, adjustRaise = 2, adjustRestore = 3 };

static_assert(sizeof(UserInfo) == 32, "UserInfo is 8 words");
static_assert(sizeof(NAAConfig) == 64, "NAAConfig is 16 words");
static_assert(sizeof(AdjustRequest) == 64, "AdjustRequest is 16 words");

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
