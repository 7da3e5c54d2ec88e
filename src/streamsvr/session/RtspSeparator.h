#ifndef ORVANE_STREAMSVR_SESSION_RTSPSEPARATOR_H
#define ORVANE_STREAMSVR_SESSION_RTSPSEPARATOR_H

#include <cstdint>
#include <map>
#include <vector>

#include "memory/Packet.h"
#include "streamsvr/session/StreamSeparator.h"

namespace Orvane {
namespace StreamSvr {

// Cuts an RTSP connection that carries its media interleaved: RTSP text
// messages (channel -1) and '$' packets ('$', channel, 16-bit length).
//
// Standard mode copies every unit out of one 32 KiB receive buffer. The
// copy-saving mode hands '$' packets over as raw frames pointing into the
// receive buffer: it tracks RTP frame boundaries (timestamp change, marker)
// so that it never writes over bytes of a frame still being assembled,
// continues in fresh 32 KiB blocks when the buffer runs out, grows the buffer
// at the next boundary (up to maxBufferBytes), and falls back to standard mode for good when the
// stream does not suit (two channels interleaving inside a frame, a packet
// larger than a block, a frame that never ends) or the decoder asks for it.
// Each raw element shares the owner of its block, so it stays readable
// whatever happens to the separator afterwards.
class CRtspSeparator : public IStreamSeparator
{
public:
    enum {
        minHeld = 14,           // standard mode cuts nothing below this
        minHeldCopy = 16,       // copy-saving mode
        maxBody = 7168,         // largest Content-Length accepted
        compactMargin = 2048,   // copy-saving compacts or changes block this close to the end
        maxPendingBlocks = 512  // fresh blocks of one unfinished frame (16 MiB)
    };
    // Copy-saving mode: the receive buffer grows at a merge up to this size.
    static const std::uint32_t maxBufferBytes = 2u * 1024 * 1024;

    CRtspSeparator();
    ~CRtspSeparator() override;

    int separate(int len) override;
    std::uint8_t* GetBuffer(int* len) override;
    void setCopyOptimizing(bool on) override;

    // True while the copy-saving mode is on (false again after a fall-back).
    bool copyOptimizing() const;

    struct RtpInfo
    {
        bool copyOptimizing = false;
        // Asked for while a standard-mode partial packet was pending: the
        // mode goes on once that packet is complete.
        bool copyWanted = false;
        std::uint32_t blockSize = bufferSize;
        std::uint32_t pendingBlocks = 0;
        std::vector<Memory::CPacket> blocks;
        std::uint32_t frameDone = 0;
        std::int32_t channel = -1;
        std::uint32_t channelState = 0;
        Memory::CPacket keptBlock;
        std::map<std::int32_t, std::uint32_t> lastTimestamp;
        std::uint32_t oldCounter = 0;
        bool oldValid = false;
        Memory::CPacket oldBuffer;
    };

private:
    int separateStandard(int len);
    int separateCopySaving(int len);
    // Body length of the text message whose header is [p, p + headerLen), 0
    // without Content-Length; -1 (logged) when the value is bad or too large.
    int bodyLength(const std::uint8_t* p, int headerLen);
    // Header and body bytes of the text message at p: 0 while its header is
    // not all held, -1 (logged) for a bad body length.
    int messageLength(const std::uint8_t* p, std::uint32_t held);
    void logStray(const std::uint8_t* p, std::uint32_t held);

    void oldBufferStep();
    std::uint8_t* chooseBuffer(int* len);
    std::uint8_t* freshBlock(int* len);
    std::uint8_t* merge(int* len);
    // Makes the status record's block owner the owner of packet.
    void own(const Memory::CPacket& packet);
    void track(std::int32_t channel);
    std::uint32_t& state() { return m_status->m_words->state; }

    RtpInfo* m_rtp_info;
    bool m_bodyRefusalLogged;  // an oversized body was reported
};

} // namespace StreamSvr
} // namespace Orvane

#endif
