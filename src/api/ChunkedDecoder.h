// The chunked transfer coding of an HTTP/1.1 body, taken off as the bytes
// arrive: the state carries over between calls, so a chunk header may be
// split anywhere. Chunk extensions and trailer fields are skipped.
#ifndef LUMASTREL_API_CHUNKEDDECODER_H
#define LUMASTREL_API_CHUNKEDDECODER_H

class CChunkedDecoder
{
public:
    CChunkedDecoder() { reset(); }

    void reset();
    // Decodes data[0, length) in place (the framing only ever shrinks the
    // data); length becomes the count of body bytes at the front. Bytes past
    // the end of the body are dropped. false on a framing error.
    bool decode(char* data, int& length);
    // The last chunk and the trailer are through.
    bool finished() const { return m_state == stateEnd; }

private:
    enum
    {
        stateSize,      // hex digits of a chunk size
        stateSizeEnd,   // extensions and CR up to the size line's LF
        stateData,      // chunk bytes
        stateDataEnd,   // the CRLF after a chunk's bytes
        stateTrailer,   // a trailer field, or the empty line that ends the body
        stateTrailerLine,
        stateEnd
    };

    int m_state;
    long m_left;  // chunk bytes still to come, or the size read so far
    int m_digits;
};

#endif
