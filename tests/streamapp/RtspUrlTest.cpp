// URL forms built from a device description, and read back.
#include <gtest/gtest.h>

#include <string>

#include "streamapp/RtspUrl.h"
#include "streamapp/RtspUrlInfo.h"

using namespace Orvane::StreamApp;
using Orvane::Component::ServerInfo;

namespace {

ServerInfo device(const char* address, std::uint32_t mediaPort = 0, std::uint8_t loginType = 0)
{
    ServerInfo info;
    info.address = address;
    info.port = 37777;  // the RPC port never appears in a stream URL
    info.mediaPort = mediaPort;
    info.loginType = loginType;
    return info;
}

}  // namespace

TEST(RtspUrlBuild, LiveForms)
{
    struct Case
    {
        ServerInfo info;
        int channel, subtype;
        const char* protocol;
        const char* url;
    } cases[] = {
        {device("192.168.1.108"), 0, streamTypeIndex("Extra1"), "Private",
         "rtsp://192.168.1.108:554/cam/realmonitor?channel=1&subtype=1&proto=Private3"},
        {device("192.168.1.108", 0, 3), 0, 1, "Private",
         "rtsp://192.168.1.108:554/cam/realmonitor?channel=1&subtype=1&proto=Private3&logintype=LDAP"},
        {device("10.0.0.2", 8554), 3, 0, "Orvane", "rtsp://10.0.0.2:8554/cam/realmonitor?channel=4&subtype=0&proto=Orvane3"},
        {device("10.0.0.2", 8554), 3, 0, "Orvane3", "rtsp://10.0.0.2:8554/cam/realmonitor?channel=4&subtype=0&proto=Orvane3"},
        {device("10.0.0.2"), 0, 0, "Sony", "rtsp://10.0.0.2/media/video1"},
        {device("10.0.0.2"), 5, 2, "AXIS", "rtsp://10.0.0.2/axis-media/media.amp?streamprofile=Quality"},
        {device("10.0.0.2"), 0, 0, "rtsp://other:1/x", "rtsp://other:1/x"},
        {device("10.0.0.2", 0, 3), 0, 0, "rtsp://other:1/x", "rtsp://other:1/x&logintype=LDAP"},
        {device("10.0.0.2"), 0, 0, "sony", "sony"},  // equality is exact
        {device("fe80::1"), 0, 0, "Private", "rtsp://[fe80::1]:554/cam/realmonitor?channel=1&subtype=0&proto=Private3"},
        {device("[fe80::1]"), 0, 0, "Sony", "rtsp://[fe80::1]/media/video1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buildLiveUrl(c.info, c.channel, c.subtype, c.protocol), c.url) << c.protocol;
}

TEST(RtspUrlBuild, PlaybackAndFileForms)
{
    const char* s = "2018_03_30_10_00_00";
    const char* e = "2018_03_30_11_00_00";
    EXPECT_EQ(buildPlaybackUrl(device("10.0.0.1"), "Orvane3", 0, 0, s, e),
              "rtsp://10.0.0.1:554/cam/playback?channel=1&subtype=0&starttime=2018_03_30_10_00_00&endtime="
              "2018_03_30_11_00_00&proto=Orvane3");
    EXPECT_EQ(buildPlaybackUrl(device("10.0.0.1", 0, 3), "Orvane", 1, 1, s, e),
              "rtsp://10.0.0.1:554/cam/playback?channel=2&subtype=1&starttime=2018_03_30_10_00_00&endtime="
              "2018_03_30_11_00_00&logintype=LDAP");
    EXPECT_EQ(buildPlaybackUrl(device("10.0.0.1"), "Onvif", 0, 0, s, e), "");
    EXPECT_EQ(buildFileUrl(device("10.0.0.1", 10554), "Private3", "mnt/a.ovx"),
              "rtsp://10.0.0.1:10554/mnt/a.ovx&proto=Private3");
    EXPECT_EQ(buildFileUrl(device("::1"), "Private", "a.mp4"), "rtsp://[::1]:554/a.mp4");
    // Cut to 511 characters.
    std::string longName(600, 'n');
    EXPECT_EQ(buildFileUrl(device("10.0.0.1"), "Private", longName.c_str()).size(), 511u);
}

TEST(RtspUrlBuild, StreamTypeNames)
{
    EXPECT_EQ(streamTypeIndex("Main"), 0);
    EXPECT_EQ(streamTypeIndex("Extra2"), 2);
    EXPECT_EQ(streamTypeIndex("Extra3"), 3);
    EXPECT_EQ(streamTypeIndex("extra1"), 0);
    EXPECT_EQ(streamTypeIndex(nullptr), 0);
}

TEST(RtspUrlParse, LiveWithExpandItems)
{
    RtspUrlInfo info;
    ASSERT_TRUE(parseUrl("rtsp://10.0.0.1:554/cam/realmonitor?channel=1&subtype=0&proto=Private3", info));
    EXPECT_EQ(info.parsed, 1);
    EXPECT_EQ(info.urlType, RtspUrlInfo::URL_LIVE);
    EXPECT_EQ(info.channel, 1);
    EXPECT_EQ(info.subtype, 0);
    EXPECT_EQ(info.protoKind, RtspUrlInfo::PROTO_PRIVATE);
    EXPECT_EQ(info.content, "cam/realmonitor?channel=1&subtype=0&proto=Private3");
    EXPECT_EQ(info.cleanContent, "cam/realmonitor?channel=1&subtype=0");

    RtspUrlInfo multi;
    ASSERT_TRUE(parseUrl("rtsp://10.0.0.1/cam/realmonitor?channel=2&subtype=1&unicast=false&proto=Onvif", multi));
    EXPECT_EQ(multi.multicast, 1);
    EXPECT_EQ(multi.protoKind, RtspUrlInfo::PROTO_ONVIF);
    EXPECT_EQ(multi.cleanContent, "cam/realmonitor?channel=2&subtype=1");

    RtspUrlInfo all;
    ASSERT_TRUE(parseUrl("rtsp://[fe80::1]:8554/cam/realmonitor?channel=1&authbasic=1&subtype=2&ovpacket=TRUE&"
                         "unicast=true&proto=TsOverRtp&logintype=LDAP",
                         all));
    EXPECT_EQ(all.cleanContent, "cam/realmonitor?channel=1&subtype=2");
    EXPECT_EQ(all.ownPacket, 1);
    EXPECT_EQ(all.multicast, 0);
    EXPECT_EQ(all.protoKind, RtspUrlInfo::PROTO_TS_OVER_RTP);
    EXPECT_EQ(all.subtype, 2);
}

TEST(RtspUrlParse, LiveFailuresLeaveTheRestUnread)
{
    RtspUrlInfo info;
    ASSERT_TRUE(parseUrl("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=7", info));
    EXPECT_EQ(info.channel, 1);
    EXPECT_EQ(info.subtype, 0);
    RtspUrlInfo bad;
    ASSERT_TRUE(parseUrl("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=1x", bad));
    EXPECT_EQ(bad.subtype, 1);  // read, then the leftover is reported
    RtspUrlInfo unknown;
    ASSERT_TRUE(parseUrl("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0&unicast=maybe", unknown));
    EXPECT_EQ(unknown.cleanContent, "cam/realmonitor?channel=1&subtype=0&unicast=maybe");
}

TEST(RtspUrlParse, AcceptanceChecks)
{
    RtspUrlInfo info;
    EXPECT_FALSE(parseUrl("", info));
    EXPECT_FALSE(parseUrl(nullptr, info));
    EXPECT_FALSE(parseUrl("http://10.0.0.1/x", info));
    EXPECT_FALSE(parseUrl("rtsp://10.0.0.1", info));
    EXPECT_EQ(info.parsed, 0);
    ASSERT_TRUE(parseUrl("rtsp://10.0.0.1/", info));
    EXPECT_EQ(info.parsed, 1);
    EXPECT_EQ(info.content, "");
    EXPECT_EQ(info.urlType, RtspUrlInfo::URL_UNKNOWN);
    RtspUrlInfo other;
    EXPECT_TRUE(parseUrl("RTSP://10.0.0.1/some/where", other));
    EXPECT_EQ(other.urlType, RtspUrlInfo::URL_UNKNOWN);
}

TEST(RtspUrlParse, Playback)
{
    RtspUrlInfo info;
    ASSERT_TRUE(parseUrl("rtsp://10.0.0.1:554/cam/playback?channel=1&subtype=0&starttime=2018_03_30_10_00_00&endtime="
                         "2018_03_30_11_00_00&proto=Orvane3",
                         info));
    EXPECT_EQ(info.urlType, RtspUrlInfo::URL_VOD);
    EXPECT_EQ(info.vodKind, RtspUrlInfo::VOD_TIME);
    EXPECT_EQ(info.vodChannel, 1);
    EXPECT_TRUE(info.startTime == Orvane::Infra::CTime(2018, 3, 30, 10, 0, 0));
    EXPECT_TRUE(info.endTime == Orvane::Infra::CTime(2018, 3, 30, 11, 0, 0));

    RtspUrlInfo open;
    open.endTime = Orvane::Infra::CTime(2020, 1, 1, 0, 0, 0);
    ASSERT_TRUE(parseUrl("rtsp://10.0.0.1/cam/playback?channel=1&starttime=2018_03_30_10_00_00", open));
    EXPECT_TRUE(open.endTime == Orvane::Infra::CTime());
    EXPECT_EQ(open.countOne, 0);
    RtspUrlInfo one;
    ASSERT_TRUE(parseUrl("rtsp://10.0.0.1/cam/playback?channel=1&starttime=2018_03_30_10_00_00&Count=1", one));
    EXPECT_EQ(one.countOne, 1);

    RtspUrlInfo bad;
    ASSERT_TRUE(parseUrl("rtsp://10.0.0.1/cam/playback?channel=1&starttime=2018-03-30", bad));
    EXPECT_NE(bad.vodKind, RtspUrlInfo::VOD_TIME);

    RtspUrlInfo token;
    ASSERT_TRUE(parseUrl("rtsp://10.0.0.1/cam/playback?token=AbC123", token));
    EXPECT_EQ(token.vodKind, RtspUrlInfo::VOD_TOKEN);
    EXPECT_EQ(token.token, "AbC123");

    RtspUrlInfo file;
    ASSERT_TRUE(parseUrl("rtsp://10.0.0.1:554/mnt/sd/2018/a.mp4&proto=Private3", file));
    EXPECT_EQ(file.vodKind, RtspUrlInfo::VOD_FILE);
    EXPECT_EQ(file.fileName, "mnt/sd/2018/a.mp4");
    EXPECT_EQ(file.protoKind, RtspUrlInfo::PROTO_PRIVATE);
}

TEST(RtspUrlParse, BuiltUrlsReadBack)
{
    ServerInfo info = device("fe80::10", 8554, 3);
    std::string live = buildLiveUrl(info, 4, 2, "Orvane");
    RtspUrlInfo parsed;
    ASSERT_TRUE(parseUrl(live.c_str(), parsed));
    EXPECT_EQ(parsed.channel, 5);
    EXPECT_EQ(parsed.subtype, 2);
    EXPECT_EQ(parsed.protoKind, RtspUrlInfo::PROTO_PRIVATE);
    EXPECT_EQ(parsed.cleanContent, "cam/realmonitor?channel=5&subtype=2");
}
