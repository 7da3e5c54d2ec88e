// Packet split + rebuild throughput, and the wire writer against the stock
// compact writer on the same value.
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <json/writer.h>

#include "json/WireWriter.h"
#include "rpcframework/common/RPCRebuiltPacket.h"
#include "rpcframework/common/RPCSplitPacket.h"

using namespace Orvane;
using namespace Orvane::RPCFramework;

namespace {

// One message of a 100-byte text and an attachment making up the total
// size, cut into packets, each handed to the reader as if received.
void BM_SplitRebuild(benchmark::State& state)
{
    const size_t total = static_cast<size_t>(state.range(0));
    const std::string text = std::string("{\"id\":1,\"method\":\"file.put\",\"params\":{}}").append(
        100 - 41, ' ') + "\n";
    const size_t extSize = total - text.size();
    Memory::CPacket att(static_cast<uint32_t>(extSize));
    std::memset(att.getBuffer(), 0x5a, extSize);

    CRPCSplitPacket writer;
    CRPCRebuiltPacket reader;
    uint8_t* recv = reader.getRecvBuffer();
    uint64_t delivered = 0;
    for (auto _ : state) {
        writer.Put(1u, 1u);
        writer.Put(text.data(), static_cast<unsigned>(text.size()));
        writer.Put(att);
        while (writer.build_split_pkt() == 0) {
            // Stands in for the socket between the two sides.
            std::memcpy(recv, writer.getPacket(), writer.getPacketLength());
            reader.SetValidDataLen(writer.getPacketLength());
        }
        char* body = nullptr;
        uint32_t len = 0;
        Memory::CPacket got;
        if (reader.get_full_node(&body, &len, got) == 0) {
            delivered += len + got.size();
            delete[] body;
        }
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(static_cast<int64_t>(delivered));
    // Copies made by the two classes per payload byte: the text is copied
    // when put and when cut, the attachment only when cut; the reader copies
    // each byte once into the message.
    state.counters["split_copies/B"] = double(2 * text.size() + extSize) / double(total);
    state.counters["rebuild_copies/B"] = 1.0;
}
BENCHMARK(BM_SplitRebuild)->Arg(1024)->Arg(64 * 1024)->Arg(8 * 1024 * 1024);

Json::Value sampleValue()
{
    Json::Value v;
    v["id"] = 12345;
    v["session"] = 305419896;
    v["method"] = "faceRecognitionServer.startFind";
    Json::Value& p = v["params"];
    p["condition"]["GroupID"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < 8; ++i)
        p["condition"]["GroupID"].append("group-" + std::to_string(i));
    p["condition"]["Similarity"] = 0.85;
    p["condition"]["Sex"] = "Male";
    p["condition"]["Path"] = "/mnt/sd/faces/2024/01/01";
    p["person"]["Name"] = "Zhang \"Quoted\" Name\twith tab";
    p["person"]["Birthday"] = "1980-01-01";
    for (int i = 0; i < 16; ++i) {
        Json::Value item;
        item["index"] = i;
        item["score"] = i * 1.25;
        item["ok"] = (i % 2) == 0;
        p["list"].append(item);
    }
    return v;
}

void BM_WireWriter(benchmark::State& state)
{
    const Json::Value v = sampleValue();
    std::string out;
    out.reserve(1024);
    size_t bytes = 0;
    for (auto _ : state) {
        JsonUtil::writeWire(v, out);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WireWriter);

void BM_StockFastWriter(benchmark::State& state)
{
    const Json::Value v = sampleValue();
    Json::FastWriter writer;
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = writer.write(v);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_StockFastWriter);

} // namespace
