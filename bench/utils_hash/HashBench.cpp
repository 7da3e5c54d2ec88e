// MD5 and Base64 throughput next to OpenSSL's on the same input; the ratio
// of the paired rows is the figure of interest.
#include "utils/Base64.h"
#include "utils/Md5.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

using namespace Orvane;

namespace {

// The fixed seed gives both rows of a pair identical bytes for the same size. It is called before
// the timed loops, so generating the data costs nothing in the figures.
std::vector<unsigned char> input(std::size_t n)
{
    std::vector<unsigned char> data(n);
    std::mt19937 rng(1);
    for (auto& b : data)
        b = static_cast<unsigned char>(rng());
    return data;
}

void BM_Md5_Ours(benchmark::State& state)
{
    auto data = input(static_cast<std::size_t>(state.range(0)));
    Utils::CMd5 md5;
    // 32 hex digits and the terminator. Formatting the digest as text is part of the timed work
    // here, while the OpenSSL row stops at the raw digest.
    char hex[33];
    for (auto _ : state) {
        md5.update(data.data(), static_cast<std::uint32_t>(data.size()));
        md5.hex(hex);
        benchmark::DoNotOptimize(hex);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Md5_OpenSSL(benchmark::State& state)
{
    auto data = input(static_cast<std::size_t>(state.range(0)));
    // Allocated once, outside the timing. EVP_DigestFinal_ex ends a digest, so each iteration has
    // to start with EVP_DigestInit_ex before it can update again.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &len);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64Encode_Ours(benchmark::State& state)
{
    auto data = input(static_cast<std::size_t>(state.range(0)));
    std::vector<char> out(Infra::base64EncodeLen(static_cast<int>(data.size())));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Infra::base64Encode(out.data(), data.data(), static_cast<int>(data.size())));
        // Makes the compiler treat the output buffer as read, so the stores into it cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64Encode_OpenSSL(benchmark::State& state)
{
    auto data = input(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> out(Infra::base64EncodeLen(static_cast<int>(data.size())));
    for (auto _ : state) {
        // EVP_EncodeBlock writes four characters for every three bytes and a terminator: 48 bytes
        // become 64 characters plus one.
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), data.data(), static_cast<int>(data.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Prepares the text for both decoders with our encoder, so they read the same characters. The
// vector keeps its terminator, since our decode functions are given no text length.
std::vector<char> encoded(std::size_t n)
{
    auto data = input(n);
    std::vector<char> text(Infra::base64EncodeLen(static_cast<int>(n)));
    Infra::base64Encode(text.data(), data.data(), static_cast<int>(n));
    return text;
}

// Decoded bytes per second (the input size in bytes before encoding).
void BM_Base64Decode_Ours(benchmark::State& state)
{
    auto text = encoded(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> out(Infra::base64DecodeLen(text.data()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Infra::base64Decode(out.data(), out.size(), text.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64Decode_OpenSSL(benchmark::State& state)
{
    auto text = encoded(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> out(Infra::base64DecodeLen(text.data()));
    // Leaves out the terminator, because EVP_DecodeBlock takes an explicit length and expects a
    // multiple of four.
    int len = static_cast<int>(text.size() - 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), len));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

// The small size shows the fixed cost of a call, the 1 MiB size the sustained rate.
BENCHMARK(BM_Md5_Ours)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_Md5_OpenSSL)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_Base64Encode_Ours)->Arg(48)->Arg(1 << 20);
BENCHMARK(BM_Base64Encode_OpenSSL)->Arg(48)->Arg(1 << 20);
// 48 bytes divide evenly by three and encode without padding, while 1 << 20 leaves one byte over
// and ends in "==", so both kinds of tail are decoded.
BENCHMARK(BM_Base64Decode_Ours)->Arg(48)->Arg(1 << 20);
BENCHMARK(BM_Base64Decode_OpenSSL)->Arg(48)->Arg(1 << 20);
