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
        // Secret members and pairs of bodies and queries, by the log mask's rule.
        {"GET /cgi-bin/userManager.cgi?action=modifyPassword&name=admin&pwd=n3w HTTP/1.1\r\n\r\n{\"Keys\":[\"k1\"]}",
         "GET /cgi-bin/userManager.cgi?action=modifyPassword&name=admin&pwd=****** HTTP/1.1\r\n\r\n{\"Keys\":\"******\"}"},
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

// The user info ends with the authority: an '@' of a record file name in the
// path is shown with the host and path, while every credential form, also a
// password written raw with '/', '?' or '#', stays masked.
TEST(LogRedact, UserInfoEndsWithTheAuthority)
{
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"play rtsp://10.0.0.1:554/mnt/sd/2024-01-02/001/03.04.05-03.05.05[R][0@0][0].ov failed",
         "play rtsp://10.0.0.1:554/mnt/sd/2024-01-02/001/03.04.05-03.05.05[R][0@0][0].ov failed"},
        {"rtsp://admin:secret@10.0.0.1/mnt/sd/a[R][0@0][0].dav", "rtsp://***@10.0.0.1/mnt/sd/a[R][0@0][0].dav"},
        {"rtsp://[fe80::1]:554/f[0@0].ov", "rtsp://[fe80::1]:554/f[0@0].ov"},
        {"rtsp://u:p@[fe80::1%25eth0]:554/f[0@0].ov", "rtsp://***@[fe80::1%25eth0]:554/f[0@0].ov"},
        {"rtsp://h/cam?name=a@b&x=1", "rtsp://h/cam?name=a@b&x=1"},
        {"rtsp://h:554/@", "rtsp://h:554/@"},
        // Credentials: the last '@' of the authority ends them, whatever follows.
        {"rtsp://us@er:p@ss@h:554/x@y", "rtsp://***@h:554/x@y"},
        {"rtsp://u:p@h", "rtsp://***@h"},
        {"rtsp://u:@h/f[0@0]", "rtsp://***@h/f[0@0]"},
        // A raw password holding an authority delimiter is masked too.
        {"rtsp://u:a/b@10.0.0.1:554/cam", "rtsp://***@10.0.0.1:554/cam"},
        {"rtsp://u:a?b@h/cam", "rtsp://***@h/cam"},
        {"rtsp://u:a#b@h", "rtsp://***@h"},
        {"rtsp://u:a/b@[::1]/f[0@0].ov", "rtsp://***@[::1]/f[0@0].ov"},
        // Which a later '@' followed by a host cannot be told from: masked.
        {"rtsp://h/cam#part@2", "rtsp://***@2"},
        // Two URLs on one line are judged each on its own.
        {"from rtsp://h/a[0@0] to rtsp://u:p@h/b", "from rtsp://h/a[0@0] to rtsp://***@h/b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redactForLog(c.in), c.out) << c.in;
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
