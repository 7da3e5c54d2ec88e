#ifndef ORVANE_STREAMSVR_SESSION_STREAMSEPARATOR_H
#define ORVANE_STREAMSVR_SESSION_STREAMSEPARATOR_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory/Packet.h"
#include "memory/SharedPtr.h"
#include "streamsvr/format/MediaFrame.h"

namespace Orvane {
namespace StreamSvr {

// One unit cut from a connection's byte stream: a binary packet with its
// interleave channel, or an RTSP text message (channel -1). length is the
// unit's full size, also while it is still arriving.
struct SeparatedPacket
{
    CMediaFrame frame;
    std::int32_t channel = -1;
    std::int32_t length = 0;
};

// Words that a consumer of a copy-saving element writes through the
// element's descriptor: the buffer boundary behind finished frames and the
// consumer's request to the separator. They live apart from the status
// record, shared by it and by every block owner, so a consumer holding
// elements never writes into freed memory, whichever separator is gone.
struct SeparatorWords
{
    std::uint32_t frameEnd = 0;
    std::uint32_t state = 0;
};
typedef Memory::TSharedPtr<SeparatorWords> SeparatorWordsPtr;

// Owner of one receive block that raw elements point into; each element
// shares it, so the block and the shared words outlive the separator and the
// status record for as long as a decoder holds elements.
class CSeparatorBlock : public CMediaFrame::IRawOwner
{
public:
    CSeparatorBlock(const Memory::CPacket& packet, const SeparatorWordsPtr& words)
        : m_packet(packet), m_words(words)
    {
    }
    const Memory::CPacket& packet() const { return m_packet; }

private:
    Memory::CPacket m_packet;
    SeparatorWordsPtr m_words;
};

// Base of the stream separators: cuts the bytes of one TCP connection into
// units. The owning transport asks GetBuffer where to receive, receives
// there, calls separate with the count and hands on what getPackets reports.
// No socket, thread or lock of its own: the transport serialises the calls.
class IStreamSeparator
{
public:
    enum { bufferSize = 32768, initialPackets = 32 };

    // Cut state, shared through a pointer so that a transport replacing its
    // separator hands it over and no received byte is lost.
    struct SeparatorStatus
    {
        SeparatorStatus();
        ~SeparatorStatus();
        SeparatorStatus(const SeparatorStatus&) = delete;
        SeparatorStatus& operator=(const SeparatorStatus&) = delete;

        std::uint8_t* m_buf;               // current receive buffer, null when it could not be had
        Memory::CPacket m_packet_buf;      // the receive buffer (32768 bytes at first)
        std::uint32_t m_recv_len;          // bytes held from m_buf on (copy-saving: written into it)
        std::vector<SeparatedPacket> m_packets;  // units of the current round
        std::int32_t m_packet_max_num;     // m_packets.size()
        std::int32_t m_packet_num;         // units filled in the current round
        SeparatedPacket m_partial;         // binary packet still arriving (empty frame: none)
        std::uint32_t m_buf_len;           // size of the current buffer
        std::uint32_t m_parsed_len;        // copy-saving: bytes of the current buffer cut
        SeparatorWordsPtr m_words;         // boundary and consumer state (copy-saving)
        std::uint32_t& m_frame_end;        // = m_words->frameEnd
        // Owner of the bytes at m_buf while copy-saving receives into a block
        // of its own (empty otherwise): keeps the current buffer alive over
        // a change of separator.
        Memory::TSharedPtr<CSeparatorBlock> m_buf_owner;

        // Empties the frames of the previous round, from element 0 up to the
        // first already empty one, and sets m_packet_num to 0.
        void clearRound();
        // Adds 32 elements, keeping those there.
        void growPackets();
    };
    typedef Memory::TSharedPtr<SeparatorStatus> StatusPtr;

    IStreamSeparator();
    virtual ~IStreamSeparator();

    IStreamSeparator(const IStreamSeparator&) = delete;
    IStreamSeparator& operator=(const IStreamSeparator&) = delete;

    // Cuts after len bytes were written where the last GetBuffer pointed;
    // returns the units cut this round, or -1 when the stream cannot be cut.
    virtual int separate(int len) = 0;
    // Where to receive next and how much (in *len); null with 0 when the
    // buffer is full, which fails the connection.
    virtual std::uint8_t* GetBuffer(int* len);
    // Receiving into buffers handed over without copying; only the RTSP
    // separator supports it.
    virtual void setCopyOptimizing(bool on);

    void getStatus(StatusPtr& out) const;
    int setStatus(const StatusPtr& status);
    SeparatedPacket* getPackets(int* num);

    // True when the held bytes begin an RTSP text message: one of the status
    // line or request method words, case ignored. Reads at most 13 bytes.
    static bool isMessageStart(const std::uint8_t* data, std::size_t held);

protected:
    // Body length announced by the "Content-Length" header (name found
    // without regard to case) of the text message header [p, p + headerLen),
    // which ends with "\r\n\r\n"; 0 without the header. -1, logged, when the
    // line holds no number, a negative one, or one beyond 64 bits.
    std::int64_t contentLength(const std::uint8_t* p, int headerLen);
    // Index of the end of the first "\r\n\r\n" in [p, p + held), 0 when there is none.
    static int headerEnd(const std::uint8_t* p, std::uint32_t held);
    // Packet-backed copy of a text message: n bytes and a zero byte behind
    // them that the frame's size does not count. Invalid when no memory.
    static CMediaFrame textFrame(const std::uint8_t* p, std::uint32_t n);
    // The element of a text message (channel -1) of n bytes at p; false
    // when no memory.
    static bool textElement(SeparatedPacket& e, const std::uint8_t* p, std::uint32_t n);
    // Standard cut: appends up to want of the held bytes at p to frame and
    // moves p and held past them; true once all want bytes are in.
    static bool take(CMediaFrame& frame, std::uint8_t*& p, std::uint32_t& held, std::uint32_t want);
    // Ends a standard round of count units (negative: failed) with the held
    // bytes at p moved to the start of the buffer; the round's result.
    int endRound(int count, const std::uint8_t* p, std::uint32_t held);
    // Held bytes for a log line: at most outSize - 1 characters, bytes
    // outside printable ASCII written as \xHH.
    static void escape(const std::uint8_t* p, std::uint32_t n, char* out, std::size_t outSize);

    StatusPtr m_status;

private:
    // Brings a taken record to the standard form (uncut bytes from the start
    // of m_packet_buf) when a copy-saving separator left it otherwise.
    void normalise();
};

} // namespace StreamSvr
} // namespace Orvane

#endif
