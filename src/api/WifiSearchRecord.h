#ifndef ORVANE_API_WIFISEARCHRECORD_H
#define ORVANE_API_WIFISEARCHRECORD_H

#include <json/value.h>

#include "lumastrel/Lumastrel.h"

// Command number of the surrounding Wi-Fi search report in the message callback.
enum { kWifiSearchCommand = 0x31C7 };

// Fills a zero-filled record from the "Data" of an "AroudWifiSearch" event
// element: at most 1024 entries; members missing or of another kind leave
// their fields zero.
void decodeWifiSearch(const Json::Value& data, QVIX_WIFI_SEARCH_INFO& record);

#endif
