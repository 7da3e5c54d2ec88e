// The readers of a device's service replies, through the exports: the
// thermography calls (heat-map picture by time, backup gain map, raw sensor
// data, heat maps, temperature correction file) and the upgrader's state.
// The test device answers each request with the input's next reply and
// attachment; every buffer is of the exact size the call was given.
//
// Input: byte 0 picks the call, byte 1 sizes the caller's buffer (n * 16
// bytes); then reply, attachment, reply, attachment, ... cut at
// "\n--next--\n".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FuzzDevice.h"
#include "api/Upgrader.h"

namespace {

volatile unsigned g_sum;
void touch(const void* bytes, std::uint32_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (std::uint32_t i = 0; p && i < length; ++i)
        g_sum += p[i];
}

void onData(const unsigned char* bytes, std::uint32_t size, const char* text, QVIX_USER)
{
    touch(bytes, size);
    if (text)
        touch(text, static_cast<std::uint32_t>(std::strlen(text)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    FuzzDevice::Device& device = FuzzDevice::Device::instance();
    std::vector<std::string> parts = FuzzDevice::sections(data, size, 2);
    std::vector<std::pair<Json::Value, std::string>> replies;
    for (size_t i = 0; i < parts.size(); i += 2)
        replies.emplace_back(FuzzDevice::replyOf(parts[i]), i + 1 < parts.size() ? parts[i + 1] : std::string());
    QVIX_HANDLE login = device.login();
    if (login == 0)
        return 0;
    device.script(replies);

    const int bufferSize = data[1] * 16;
    std::vector<char> buffer(static_cast<size_t>(bufferSize > 0 ? bufferSize : 1));
    int r = 0;
    switch (data[0] % 6) {
    case 0: {
        std::vector<unsigned char> picture(QVIX_BMP_BUFFER_SIZE);
        std::uint32_t w = 0, h = 0;
        r = QVIX_GetBmpDataByJ7(login, "2024-01-01 00:00:00", "2024-01-01 00:01:00", 1, picture.data(), &w, &h);
        break;
    }
    case 1: {
        std::vector<char> name(64);
        r = QVIX_GetBackupGainMap(login, 0, buffer.data(), bufferSize, name.data(), 64);
        if (r > 0 && (r > bufferSize || std::memchr(name.data(), 0, name.size()) == nullptr))
            std::abort();
        break;
    }
    case 2: {
        int w = -1, h = -1;
        r = QVIX_GetNucRawData(login, 0, 1, buffer.data(), bufferSize, &w, &h);
        if (r > bufferSize)
            std::abort();
        break;
    }
    case 3:
        r = QVIX_GetHeatMapsDirectly(login, 0, QVIX_DeviceDataCallBack(&onData), 0);
        break;
    case 4:
        r = QVIX_TemperCorrection(login, 1, QVIX_DeviceDataCallBack(&onData), 0);
        break;
    default: {
        std::string state;
        std::uint32_t progress = 0;
        r = QVIX_GetStateUpgradeEx(login, &state, &progress);
        (void)CUpgrader::isFailedState(state);
        break;
    }
    }
    (void)r;
    device.done();
    return 0;
}
