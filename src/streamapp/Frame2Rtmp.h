// H.264 and AAC frame payloads to RTMP chunks carrying FLV video and audio
// tag bodies. The packer only produces chunk bytes; connection handling
// (handshake, connect, publish, acknowledgements) is the peer's business.
#ifndef ORVANE_STREAMAPP_FRAME2RTMP_H
#define ORVANE_STREAMAPP_FRAME2RTMP_H

#include <cstdint>

namespace Orvane {
namespace StreamApp {

// The message being chunked.
struct RtmpPacket
{
    std::uint8_t seqHeader;  // 1 for a sequence-header message
    std::uint8_t chunkType;  // of its first chunk, 0 to 3
    std::uint8_t messageType;  // 8 audio, 9 video
    std::int32_t chunkStreamId;
    std::uint64_t timeStamp;  // ms: absolute for type 0, a delta otherwise
    std::uint32_t messageStreamId;
    std::uint32_t bodySize;
};

// Bytes [offset, offset + length) of a body item: a plain block, or in a
// video data chunk a NAL record (its 4-byte length prefix, then the unit).
struct RtmpPiece
{
    const void* ptr;
    std::uint32_t length;
    std::uint32_t offset;
};

// One chunk: its header, a slice of the tag header bytes and up to 16
// pieces, all pointing at bytes the packer or the caller holds.
struct RtmpNode
{
    enum { maxHeader = 18, maxPieces = 16 };
    enum { modeStartTag = 1, modeVideo = 2, modeAudio = 3 };

    std::uint8_t header[maxHeader];
    std::uint8_t headerLength;
    const std::uint8_t* extra;
    std::uint8_t extraLength;
    std::uint8_t mode;
    RtmpPiece pieces[maxPieces];
    std::uint8_t pieceCount;
    RtmpNode* next;
    RtmpNode* block;  // in the last node of an allocated block: the block
};

// A NAL unit in AVCC form: the big-endian length, then the unit (in the
// caller's payload).
struct RtmpNalRecord
{
    std::uint8_t prefix[4];
    const std::uint8_t* nal;
    std::uint32_t size;  // unit length + 4
};

class CFrame2Rtmp
{
public:
    enum { defaultChunkSize = 128, maxNalUnits = 16, maxParamSet = 256, maxConfig = 512 };
    enum { dataStartTag = 2, dataFrame = 3 };
    enum { videoChunkStream = 21, audioChunkStream = 20, messageStream = 1 };
    static constexpr std::uint64_t noTime = ~std::uint64_t(0);

    CFrame2Rtmp();
    ~CFrame2Rtmp();
    CFrame2Rtmp(const CFrame2Rtmp&) = delete;
    CFrame2Rtmp& operator=(const CFrame2Rtmp&) = delete;

    // Chunks one frame: video ('I', 'P', 'B', 'J', codes 1 and 2, an Annex B
    // H.264 payload) or 'A' (AAC behind a 7-byte ADTS header). With
    // seqHeader the sequence-header message goes first. The chunks point
    // into payload until they are drained. Negative on failure (no chunks).
    int PutFrame(const std::uint8_t* payload, std::uint32_t length, std::uint64_t timeStamp, int type,
                 bool seqHeader);
    // Bytes of the next group: the consecutive sequence-header chunks, or
    // all remaining data chunks; 0 when everything was handed out.
    std::uint32_t GetOutputSize() const;
    // Copies the next group into buffer; dataType gets 2 (sequence header)
    // or 3 (frame data). The byte count, -1 on failure.
    int makebuf(std::uint8_t* buffer, std::uint32_t bufferLength, int* dataType);

    // While set (not noTime), the time stamp of every type-0 message.
    void SetAbsoluteTime(std::uint64_t ms);
    void SetChunkSize(std::uint32_t size) { m_chunkSize = size; }
    std::uint32_t chunkSize() const { return m_chunkSize; }
    // Rate (Hz) of the AAC sequence header and of the sound byte.
    void SetSampleRate(std::uint32_t rate) { m_sampleRate = rate; }

    // 'P', 'I', 'B', 'J' and the codes 1 and 2.
    static bool isVideoType(int type)
    {
        return type == 'P' || type == 'I' || type == 'B' || type == 'J' || type == 1 || type == 2;
    }

    // Chunk-list operations.
    static RtmpNode* buildList(int count);
    // Appends count nodes behind last; the first new node, null when out of
    // memory.
    static RtmpNode* expandList(RtmpNode* last, int count);
    static void freeList(RtmpNode* head);
    static void clearNode(RtmpNode* node);
    static std::uint32_t nodeSize(const RtmpNode* node);
    // The bytes written; -1 null arguments, -2 buffer too small for header
    // and tag header bytes, -3 too small for a piece, -4 a video piece
    // without its record, -5 an unknown mode.
    static int copyNode(const RtmpNode* node, std::uint8_t* buffer, std::uint32_t bufferLength);
    // The chunk header (basic header, message header by chunk type,
    // extended time stamp); its length.
    static int writeChunkHeader(std::uint8_t* out, const RtmpPacket& msg);

private:
    struct Item
    {
        const void* ptr;
        std::uint32_t length;
    };

    int putVideo(const std::uint8_t* payload, std::uint32_t length, int type, bool seqHeader);
    int putAudio(const std::uint8_t* payload, std::uint32_t length, bool seqHeader);
    int splitNalUnits(const std::uint8_t* payload, std::uint32_t length);
    int writeStartTag();
    // Cuts one message into chunks behind the ones already listed.
    int chunkMessage(const RtmpPacket& msg, std::uint8_t mode, const std::uint8_t* tagHeader,
                     std::uint32_t tagHeaderLength, const Item* items, int itemCount);
    RtmpNode* takeNode();
    void stampMessages(RtmpPacket& first, bool seqHeader, std::uint64_t& last, std::uint64_t timeStamp);
    void reset();

    RtmpPacket m_packet;
    RtmpNode* m_list;
    RtmpNode* m_tail;   // last node used by the current frame
    RtmpNode* m_cursor;  // next node to hand out
    std::uint32_t m_chunkCount;
    std::uint32_t m_chunkIndex;

    // Video body record.
    std::uint8_t m_videoStart[11];
    std::uint8_t m_videoConfig[maxConfig];
    std::uint32_t m_videoConfigLength;
    std::uint8_t m_naluHeader[5];
    RtmpNalRecord m_nals[maxNalUnits];
    int m_nalCount;

    // Audio body record.
    std::uint8_t m_audioStart[4];
    std::uint8_t m_audioHeader[2];

    std::uint64_t m_lastVideo;
    std::uint64_t m_lastAudio;
    std::uint32_t m_chunkSize;
    std::uint64_t m_absoluteTime;
    std::uint32_t m_sampleRate;
};

} // namespace StreamApp
} // namespace Orvane

#endif
