// The device-service work that runs without a device: the AES export against
// a bare EVP pass over the same bytes (the export's key handling and its one
// extra copy), and decoding a full Wi-Fi search report (network-thread time
// per notification).

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/value.h>
#include <openssl/evp.h>

#include "api/WifiSearchRecord.h"
#include "lumastrel/Lumastrel.h"

namespace {

const char kKey[] = "0123456789abcdef";

void BM_AesEncryptExport(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<unsigned char> in(static_cast<size_t>(n), 0x5A), out(static_cast<size_t>(n) + 16);
    for (auto _ : state) {
        int r = QVIX_AES_Encrypt(kKey, 128, 0, in.data(), n, out.data(),
                                 static_cast<std::uint32_t>(out.size()));
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_AesEncryptExport)->Arg(16)->Arg(4096)->Arg(1 << 20);

// Baseline: one context, one update, no checks and no copy.
void BM_AesEvpDirect(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<unsigned char> in(static_cast<size_t>(n), 0x5A), out(static_cast<size_t>(n) + 16);
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(kKey), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int written = 0;
        EVP_EncryptUpdate(ctx, out.data(), &written, in.data(), n);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_AesEvpDirect)->Arg(16)->Arg(4096)->Arg(1 << 20);

void BM_WifiSearchDecode(benchmark::State& state)
{
    Json::Value data;
    for (int i = 0; i < state.range(0); ++i) {
        Json::Value e;
        e["Mac"] = "aa:bb:cc:dd:ee:ff";
        e["LinkQuality"] = -61;
        e["EnterTime"] = "2019-1-8 10:20:30";
        e["LeaveTime"] = "2019-1-8 10:21:30";
        e["SearchedCount"] = i;
        e["SSID"] = "office-network";
        e["DevType"] = "AccessPoint";
        e["Channel"] = 6;
        e["Authentication"] = "WPA2-PSK";
        e["APEncryption"] = "AES(CCMP)";
        e["APMac"] = "11:22:33:44:55:66";
        e["APChannel"] = 6;
        e["APSSID"] = "home";
        data["DevInfo"].append(e);
    }
    for (auto _ : state) {
        std::unique_ptr<QVIX_WIFI_SEARCH_INFO> record(new QVIX_WIFI_SEARCH_INFO());
        decodeWifiSearch(data, *record);
        benchmark::DoNotOptimize(record->count);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WifiSearchDecode)->Arg(1)->Arg(1024);

} // namespace
