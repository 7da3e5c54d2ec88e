// The "Data" of a device's Wi-Fi search event, as any bytes: the record
// decoder must never fail on it, and what it writes keeps the record's rules
// (count within 1024, texts terminated inside their fields, unused entries zero).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <json/reader.h>

#include "api/WifiSearchRecord.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool terminated(const char* field, std::size_t size)
{
    return std::memchr(field, 0, size) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Json::Value value;
    Json::Reader reader;
    const char* text = reinterpret_cast<const char*>(data);
    if (!reader.parse(text, text + size, value, false))
        return 0;
    std::unique_ptr<QVIX_WIFI_SEARCH_INFO> record(new QVIX_WIFI_SEARCH_INFO());
    decodeWifiSearch(value, *record);
    check(record->count <= 1024);
    const QVIX_WIFI_DEVICE_INFO zero{};
    for (unsigned i = 0; i < 1024; ++i) {
        const QVIX_WIFI_DEVICE_INFO& d = record->devices[i];
        if (i >= record->count) {
            check(std::memcmp(&d, &zero, sizeof(zero)) == 0);
            continue;
        }
        check(terminated(d.mac, sizeof(d.mac)) && terminated(d.ssid, sizeof(d.ssid))
              && terminated(d.apMac, sizeof(d.apMac)) && terminated(d.apSsid, sizeof(d.apSsid)));
        check(d.devType >= 0 && d.devType <= 2);
        check(d.authentication >= 0 && d.authentication <= 12);
        check(d.encryption >= 0 && d.encryption <= 5);
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record.get());
    for (std::size_t at = 708612; at < 708616; ++at)
        check(bytes[at] == 0);
    for (std::size_t at = 708628; at < sizeof(QVIX_WIFI_SEARCH_INFO); ++at)
        check(bytes[at] == 0);
    return 0;
}
