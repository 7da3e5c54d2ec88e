// Secrets never reach a log copy of RTSP text.
#include <gtest/gtest.h>

#include <string>

#include "streamapp/LogRedact.h"
#include "streamapp/RtspUrlInfo.h"
#include "streamsvr/format/StreamLog.h"

using namespace Orvane::StreamApp;

TEST(LogRedact, Table)
{
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"DESCRIBE rtsp://10.0.0.1/live RTSP/1.0\r\nCSeq: 2\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n\r\n",
         "DESCRIBE rtsp://10.0.0.1/live RTSP/1.0\r\nCSeq: 2\r\nAuthorization: Basic ***\r\n\r\n"},
        {"SETUP rtsp://h/t RTSP/1.0\r\nauthorization:Digest username=\"admin\", response=\"6629fae4\"\r\nCSeq: 3\r\n",
         "SETUP rtsp://h/t RTSP/1.0\r\nauthorization:Digest ***\r\nCSeq: 3\r\n"},
        {"PLAY * RTSP/1.0\r\nProxy-Authorization: Basic eDp5\r\n", "PLAY * RTSP/1.0\r\nProxy-Authorization: Basic ***\r\n"},
        {"rtsp://admin:secret@192.168.1.108:554/cam", "rtsp://***@192.168.1.108:554/cam"},
        {"url rtsp://admin@[fe80::1]/x and http://u:p/w@h/ too", "url rtsp://***@[fe80::1]/x and http://***@h/ too"},
        {"OPTIONS rtsp://u:p@h/ RTSP/1.0\r\nCSeq: 1\r\n\r\n", "OPTIONS rtsp://***@h/ RTSP/1.0\r\nCSeq: 1\r\n\r\n"},
        // Nothing secret: unchanged.
        {"RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n",
         "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n"},
        {"RTP-Info: url=rtsp://h/trackID=0;seq=1,url=rtsp://h/trackID=1", "RTP-Info: url=rtsp://h/trackID=0;seq=1,url=rtsp://h/trackID=1"},
        {"X-Authorization-Note: Basic abc\r\n", "X-Authorization-Note: Basic abc\r\n"},
        {"Authorization:\r\n", "Authorization:\r\n"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redactForLog(c.in), c.out) << c.in;
    EXPECT_EQ(redactForLog(nullptr), "");
    // Bytes after a NUL are kept, and length bounds the scan.
    std::string withNul("Authorization: Basic a\0b", 24);
    EXPECT_EQ(redactForLog(withNul), "Authorization: Basic ***");
    EXPECT_EQ(redactForLog("rtsp://u:p@h", 9), "rtsp://u:");
}

TEST(LogRedact, UrlParserLogsNoCredentials)
{
    testing::internal::CaptureStderr();
    RtspUrlInfo info;
    EXPECT_FALSE(parseUrl("http://admin:Secret123@10.0.0.1/live", info));
    EXPECT_FALSE(parseUrl("rtsp://admin:Secret123@10.0.0.1", info));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("Secret123"), std::string::npos) << out;
    EXPECT_NE(out.find("illegal rtsp format"), std::string::npos) << out;
}
