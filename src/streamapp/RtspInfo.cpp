/*
 * Maps method numbers to their RTSP keywords and puts the conversation model into its starting
 * state, for a new session or a redirect.
 */
#include "streamapp/RtspInfo.h"

namespace Orvane {
namespace StreamApp {

namespace {

// Indexed by method number, so the order must match the constants: 0 is OPTIONS, 9 GET_PARAMETER,
// and 10 the prefix of a response line.
const char* const g_keywords[RTSP_METHOD_COUNT] = {
    "OPTIONS", "DESCRIBE", "ANNOUNCE", "SETUP", "PLAY", "RECORD",
    "PAUSE", "TEARDOWN", "SET_PARAMETER", "GET_PARAMETER", "RTSP/"};

// An end of -1.0 marks the range as open.
void openNpt(RangeInfo& range)
{
    range.kind = RangeInfo::NPT;
    range.nptStart = 0.0;
    range.nptEnd = -1.0;
}

}  // namespace

const char* rtspKeyword(int method)
{
    return method >= 0 && method < RTSP_METHOD_COUNT ? g_keywords[method] : nullptr;
}

RtspInfo::RtspInfo()
{
    reset();
}

void RtspInfo::reset()
{
    nextCSeq = 1;
    play.speed = 1.0;
    play.useScale = false;
    openNpt(play.range);
    openNpt(record.range);
    playReply.range.nptStart = 0.0;
    playReply.range.nptEnd = -1.0;
    userAgent.clear();
    url.clear();
    session.clear();
    playReply.rtpInfo.clear();
    setupRequests.clear();
    setupResponses.clear();
    options.cseq = 0;
    announce.cseq = 0;
    describe.cseq = 0;
    play.cseq = 0;
    record.cseq = 0;
    pause.cseq = 0;
    teardown.cseq = 0;
    // Counts entries of the lists cleared above, so it has to restart with them.
    setupCursor = 0;
    lastMethod = RTSP_RESPONSE;
}

}  // namespace StreamApp
}  // namespace Orvane
