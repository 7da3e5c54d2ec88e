/*
 * Turns the JSON body of a Wi-Fi search report into a fixed-size C record. decodeWifiSearch clamps
 * the device array to the record's capacity, passes its elements one by one to decodeEntry and
 * then reads the summary numbers. Values go through small helpers that check the JSON kind first
 * and write nothing on a mismatch. The record must therefore arrive zero-filled: zero is the
 * default of the fields and also ends the copied texts.
 */
#include "api/WifiSearchRecord.h"

#include <cstdio>
#include <cstring>

#include "json/JsonAccess.h"

namespace JsonUtil = Orvane::JsonUtil;

namespace {

// Taken from the array's own extent, so the clamp follows the structure if its capacity changes.
const unsigned kMaxEntries = sizeof(QVIX_WIFI_SEARCH_INFO::devices) / sizeof(QVIX_WIFI_DEVICE_INFO);

struct Name
{
    const char* text;
    std::int32_t value;
};

// Values start at 1 because lookup returns 0 for a text that is not listed. Combined modes match
// in this exact order: "WPA-PSK|WPA2-PSK" gives 8, "WPA2-PSK|WPA-PSK" gives 0.
const Name kAuthentications[] = {
    {"OPEN", 1},         {"SHARED", 2},           {"WPA", 3},
    {"WPA-PSK", 4},      {"WPA2", 5},             {"WPA2-PSK", 6},
    {"WPA-NONE", 7},     {"WPA-PSK|WPA2-PSK", 8}, {"WPA|WPA2", 9},
    {"WPA|WPA-PSK", 10}, {"WPA2|WPA2-PSK", 11},   {"WPA|WPA-PSK|WPA2|WPA2-PSK", 12},
};

const Name kEncryptions[] = {
    {"NONE", 1}, {"WEP", 2}, {"TKIP", 3}, {"AES(CCMP)", 4}, {"TKIP+AES", 5},
};

// Compares whole texts, case included. N is deduced from the table, so a new row needs no other
// change.
template <std::size_t N>
std::int32_t lookup(const Name (&table)[N], const std::string& text)
{
    for (const Name& n : table)
        if (text == n.text)
            return n.value;
    return 0;
}

// A signed integer member (one that fits 32 bits signed).
bool signedInt(const Json::Value& v)
{
    return JsonUtil::isInteger(v) && v.isInt();
}

// The member's bytes without a terminator, cut to size - 1; the zeroed
// record supplies the NUL.
void copyText(char* field, std::size_t size, const Json::Value& v)
{
    const char* text = nullptr;
    std::size_t length = 0;
    if (!JsonUtil::textOf(v, &text, &length))
        return;
    // A longer text is cut silently: a field of 18 bytes receives at most 17, and its last byte
    // keeps the zero it came with. The size must be at least 1, or size - 1 would wrap around.
    std::memcpy(field, text, length < size - 1 ? length : size - 1);
}

// Six 32-bit ints; fields that do not parse stay 0.
void readTime(void* out, const Json::Value& v)
{
    if (!v.isString())
        return;
    const std::string text = JsonUtil::toText(v);
    // sscanf stops at the first mismatch and leaves the rest alone, so "2024-05-06" gives 2024, 5,
    // 6, 0, 0, 0.
    int f[6] = {0, 0, 0, 0, 0, 0};
    std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    std::int32_t values[6];
    for (int i = 0; i < 6; ++i)
        values[i] = f[i];
    // The destination must have room for 24 bytes.
    std::memcpy(out, values, sizeof(values));
}

void decodeEntry(const Json::Value& e, QVIX_WIFI_DEVICE_INFO& d)
{
    copyText(d.mac, sizeof(d.mac), JsonUtil::member(e, "Mac"));
    const Json::Value& quality = JsonUtil::member(e, "LinkQuality");
    if (signedInt(quality))
        d.linkQuality = JsonUtil::toInt32(quality);
    readTime(d.enterTime, JsonUtil::member(e, "EnterTime"));
    readTime(d.leaveTime, JsonUtil::member(e, "LeaveTime"));
    const Json::Value& searched = JsonUtil::member(e, "SearchedCount");
    if (signedInt(searched))
        d.searchedCount = JsonUtil::toInt32(searched);
    copyText(d.ssid, sizeof(d.ssid), JsonUtil::member(e, "SSID"));
    const Json::Value& type = JsonUtil::member(e, "DevType");
    if (type.isString()) {
        const std::string t = JsonUtil::toText(type);
        d.devType = t == "Station" ? 1 : t == "AccessPoint" ? 2 : 0;
    }
    const Json::Value& channel = JsonUtil::member(e, "Channel");
    if (JsonUtil::isInteger(channel))
        d.channel = JsonUtil::toInt32(channel);
    const Json::Value& auth = JsonUtil::member(e, "Authentication");
    if (auth.isString())
        d.authentication = lookup(kAuthentications, JsonUtil::toText(auth));
    // One encryption field for both texts: a present "DataEncryption"
    // replaces what "APEncryption" gave.
    const Json::Value& apEncryption = JsonUtil::member(e, "APEncryption");
    if (apEncryption.isString())
        d.encryption = lookup(kEncryptions, JsonUtil::toText(apEncryption));
    const Json::Value& dataEncryption = JsonUtil::member(e, "DataEncryption");
    // A text outside the table also replaces the earlier value: after "AES(CCMP)" gave 4, an
    // unlisted one here sets 0.
    if (dataEncryption.isString())
        d.encryption = lookup(kEncryptions, JsonUtil::toText(dataEncryption));
    copyText(d.apMac, sizeof(d.apMac), JsonUtil::member(e, "APMac"));
    const Json::Value& apChannel = JsonUtil::member(e, "APChannel");
    if (JsonUtil::isInteger(apChannel))
        d.apChannel = JsonUtil::toUInt32(apChannel);
    copyText(d.apSsid, sizeof(d.apSsid), JsonUtil::member(e, "APSSID"));
}

} // namespace

void decodeWifiSearch(const Json::Value& data, QVIX_WIFI_SEARCH_INFO& record)
{
    const Json::Value& devices = JsonUtil::member(data, "DevInfo");
    if (devices.isArray()) {
        // With room for 1024 entries, an array of 1500 is decoded up to index 1023 and the rest is
        // dropped.
        unsigned count = devices.size() < kMaxEntries ? devices.size() : kMaxEntries;
        record.count = count;
        for (unsigned i = 0; i < count; ++i)
            decodeEntry(JsonUtil::element(devices, i), record.devices[i]);
    }
    // The summary is read even when there was no device array, so its numbers can be set while
    // count stays 0.
    const Json::Value& basic = JsonUtil::member(data, "BasicInfo");
    const Json::Value& period = JsonUtil::member(basic, "PeriodUTC");
    // The value must fit 32 bits signed although the field is filled as unsigned: 2147483648 fails
    // the test and leaves the field zero.
    if (signedInt(period))
        record.periodUTC = JsonUtil::toUInt32(period);
    const Json::Value& sum = JsonUtil::member(basic, "DeviceSum");
    if (signedInt(sum))
        record.deviceSum = JsonUtil::toInt32(sum);
    const Json::Value& current = JsonUtil::member(basic, "CurDeviceCount");
    if (signedInt(current))
        record.curDeviceCount = JsonUtil::toInt32(current);
}
