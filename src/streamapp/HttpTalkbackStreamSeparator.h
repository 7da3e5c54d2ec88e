#ifndef ORVANE_STREAMAPP_HTTPTALKBACKSTREAMSEPARATOR_H
#define ORVANE_STREAMAPP_HTTPTALKBACKSTREAMSEPARATOR_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "streamsvr/session/StreamSeparator.h"

namespace Orvane {
namespace StreamApp {

// Status of a talk device's answer to "POST /videotalk": 200, 401 (with
// *challenge set to its "WWW-Authenticate: " value when challenge is not
// null) or 403; 0 when the text is not an answer the talk accepts (no
// "HOST: Talk Server/1.0", another status, a 401 without a challenge).
int readTalkResponse(const char* text, std::size_t length, std::string* challenge);

// Cuts what a talk device sends: its text answer (channel -1) and the '$'
// blocks of its audio ('$', channel byte, 32-bit big-endian length,
// payload). A text ends behind its empty line and the body its
// Content-Length announces, so blocks sent right behind it are not lost.
class CHttpTalkbackStreamSeparator : public StreamSvr::IStreamSeparator
{
public:
    enum { headerSize = 6, maxPayload = bufferSize - headerSize };

    CHttpTalkbackStreamSeparator();
    ~CHttpTalkbackStreamSeparator() override;

    int separate(int len) override;

private:
    // Cuts from the start of the buffer; the count, or -1.
    int cut(std::uint32_t& pos);
    // A text at p of held bytes: its length when complete and accepted, 0
    // while it may still complete, -1 when it is refused.
    std::int64_t textLength(const std::uint8_t* p, std::uint32_t held);
};

}  // namespace StreamApp
}  // namespace Orvane

#endif
