// Base of the stream parsers (RTP and TS decoders, the stream encoder): the
// shared stream types, the parameter records they take, the default answer
// of every operation and the factory that picks the family.
#ifndef ORVANE_STREAMSVR_FORMAT_STREAMPARSER_H
#define ORVANE_STREAMSVR_FORMAT_STREAMPARSER_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>

#include "streamsvr/format/MediaFrame.h"
#include "streamsvr/format/SdpHelper.h"

namespace Orvane {
namespace StreamSvr {

enum StreamType
{
    streamUnknown = 0,
    streamRtp = 1,
    streamTs = 2,
    streamPs = 3,
    streamPrivate = 4,
    streamRawFrame = 5,
    streamPrivateFrame = 6,
    streamFrameAuto = 7,
    streamTsOverRtp = 8
};

const char* getStreamTypeName(int type);

// Answers of Input.
enum
{
    parserNeedMore = 0,
    parserUnsupported = 1,
    parserNoConverter = 2,
    parserEmptyFrame = 3,
    parserFailed = 4,
    parserNotTaken = 5,
    parserOutputReady = 1000
};

// Track description for the RTP decoder, built from the SDP.
struct RtpStreamParam
{
    enum { maxAudioPairs = 8 };
    struct AudioPair
    {
        std::uint8_t toneNum;         // channels
        std::uint8_t sampleRateCode;  // own-format code 1..13
    };

    std::int32_t encodeType;
    std::uint8_t payloadType;
    std::uint8_t nonStandard;
    std::uint8_t channel;
    std::uint8_t ownEncodeType;
    struct
    {
        std::uint8_t frameRate;
        std::uint32_t clockRate;
        H264ParamSets h264;
        CodecConfig mpeg4;
    } video;
    struct
    {
        std::uint8_t audio_total_num;
        std::uint8_t audio_channel;  // index into pairs, below maxAudioPairs
        AudioPair pairs[maxAudioPairs];
        CodecConfig vorbis;
    } audio;
    std::uint8_t dropOnLoss;
    std::uint32_t checkSwitch;
};

struct ParserStatisInfo
{
    float bitRate;
    float frameRate;
    std::uint32_t ssrc;
    std::uint32_t lostRecent;
    std::uint32_t lostTotal;
    std::uint16_t lastSequence;
};

// '$' interleave prefix settings of the encoder's output.
struct InterleaveParam
{
    std::uint32_t enable = 0;
    std::uint8_t magic = '$';
    std::uint8_t channel = 0;
    std::uint8_t perPacket = 0;
    std::uint8_t reserved = 0;
    std::uint32_t packetSize = 0;
};

struct TsMuxParam
{
    std::uint32_t videoType;
    std::uint32_t audioType;
    std::uint32_t unitPackets;
};

struct PsMuxParam
{
    std::uint32_t videoType;
    std::uint32_t audioType;
    std::uint32_t maxPesPayload;
    std::int32_t bitRate;
};

// RTP packing state of one track. Owns its extension bytes when their
// length is 1 or more.
struct RtpPackState
{
    enum { flagExtension = 1, flagWholeOwnFrames = 2, extensionSize = 16 };

    // Random sequence number, time stamp and SSRC; clock 90000.
    RtpPackState();
    RtpPackState(const RtpPackState& other);
    RtpPackState& operator=(const RtpPackState& other);
    ~RtpPackState();
    // Copies length bytes as the owned extension.
    void setExtension(const std::uint8_t* data, std::int32_t length);

    std::uint32_t encodeType;
    std::uint8_t payloadType;
    std::uint16_t sequence;
    std::uint32_t timestamp;
    std::uint32_t ssrc;
    std::uint32_t clockRate;
    std::uint32_t flags;
    std::int32_t extLength;
    std::uint8_t* extData;
};

// Registry of the live objects of T: construction appends, destruction
// removes the first entry that is the object, both under one lock.
template <class T>
class CObjectCount
{
public:
    virtual ~CObjectCount() { remove(this); }
    virtual void printObject(T* object) = 0;

    static bool isLive(const void* object)
    {
        std::lock_guard<std::mutex> guard(lock());
        for (const void* p : list())
            if (p == object)
                return true;
        return false;
    }
    static std::size_t liveCount()
    {
        std::lock_guard<std::mutex> guard(lock());
        return list().size();
    }

protected:
    CObjectCount()
    {
        std::lock_guard<std::mutex> guard(lock());
        list().push_back(this);
    }

private:
    static void remove(const void* object)
    {
        std::lock_guard<std::mutex> guard(lock());
        std::list<const void*>& l = list();
        for (auto it = l.begin(); it != l.end(); ++it) {
            if (*it == object) {
                l.erase(it);
                return;
            }
        }
    }
    // Never destroyed: parsers may go after static destruction began.
    static std::mutex& lock()
    {
        static std::mutex* m = new std::mutex;
        return *m;
    }
    static std::list<const void*>& list()
    {
        static std::list<const void*>* l = new std::list<const void*>;
        return *l;
    }
};

class CStreamParser : public CObjectCount<CStreamParser>
{
public:
    // A parser of the family of srcType, null for a type no family reads.
    static CStreamParser* Create(int srcType, int dstType);

    ~CStreamParser() override {}
    void printObject(CStreamParser* parser) override;
    virtual int Input(const CMediaFrame& frame);
    virtual CMediaFrame Output();
    virtual void Reset();
    virtual int SetParam(RtpStreamParam& param);
    virtual int SetParam(const PsMuxParam& param);
    virtual int SetParam(const TsMuxParam& param);
    virtual int SetParam(const RtpPackState& param);
    virtual int SetParam(const InterleaveParam& param);
    virtual int GetParam(RtpPackState& param);
    virtual int GetStatis(ParserStatisInfo& info);
    virtual void PrintInfo();

    int srcType() const { return m_srcType; }
    int dstType() const { return m_dstType; }

protected:
    CStreamParser(int srcType, int dstType) : m_srcType(srcType), m_dstType(dstType) {}

    int m_srcType;
    int m_dstType;
};

// Rate meter over output (or input) frames.
struct StreamStatis
{
    float m_frame_rate = 0;
    float m_bit_rate = 0;
    std::uint64_t m_window_start = 0;
    std::int32_t m_frames = 0;
    std::int32_t m_bytes = 0;
    std::uint32_t m_last_seq = 0;
    bool m_has_last_seq = false;
    std::int32_t m_prev_whole = 0;
    float m_prev_frac = 0;

    void update(const CMediaFrame& frame);
};

} // namespace StreamSvr
} // namespace Orvane

#endif
