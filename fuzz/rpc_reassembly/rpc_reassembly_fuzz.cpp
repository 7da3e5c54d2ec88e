// Reassembly of received RPC bytes, cut into reads the way the input says:
// byte 0 gives the count K (1..8) of read-size bytes that follow, used in
// turn; the rest is the stream. Every complete message is taken and parsed
// as the stream does. A broken stream is cleared and the remaining bytes go on.
#include <cstdint>
#include <cstring>

#include "infra/Log.h"
#include "lumastrel/JsonWrapper.h"
#include "rpcframework/common/RPCRebuiltPacket.h"

using Orvane::RPCFramework::CRPCRebuiltPacket;

namespace {

// Larger inputs add no structure, only time (every message fits well within).
const size_t kMaxInput = 8192;

// 0: all that the receive buffer takes; 1..191: that many bytes; above:
// multiples of 256 up to 16 KiB.
size_t readSize(uint8_t code)
{
    if (code == 0)
        return CRPCRebuiltPacket::recvBufferSize;
    if (code < 192)
        return code;
    return static_cast<size_t>(code - 191) * 256;
}

} // namespace

// The reader allocates a message's announced text and attachment up front
// (up to 512 MiB each); under ASan freeing such a block poisons its whole
// shadow, which costs far more than the rest of a run. Blocks above 1 MiB,
// which no input here can fill, fail instead: the reader's out-of-memory path.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > kMaxInput)
        return 0;
    size_t k = (data[0] & 7u) + 1;
    if (size < 1 + k)
        return 0;
    const uint8_t* sizes = data + 1;
    data += 1 + k;
    size -= 1 + k;

    // Warnings of a broken stream carry only numbers; printing them would
    // take a third of the run.
    static const bool quiet = (Orvane::Infra::setPrintLogLevel(0), true);
    (void)quiet;
    // One reader for the run, cleared as the stream clears it on a new
    // connection: its 64 KiB receive buffer is allocated once.
    static CRPCRebuiltPacket reader;
    reader.clear();
    size_t off = 0;
    for (size_t turn = 0; off < size; ++turn) {
        uint8_t* buf = reader.getRecvBuffer();
        if (!buf)
            return 0;
        size_t n = readSize(sizes[turn % k]);
        if (n > size - off)
            n = size - off;
        if (n > reader.getRecvBufferSize())
            n = reader.getRecvBufferSize();
        std::memcpy(buf, data + off, n);
        off += n;
        int r = reader.SetValidDataLen(static_cast<unsigned>(n));
        char* text = nullptr;
        uint32_t length = 0;
        Orvane::Memory::CPacket attachment;
        while (reader.get_full_node(&text, &length, attachment) == 0) {
            if (text[length] != '\0')
                __builtin_trap();
            Json::ReaderWrapper parser;
            Json::Value message;
            parser.parse(text, text + std::strlen(text), message, true);
            delete[] text;
        }
        if (r != 1)
            reader.clear();
    }
    return 0;
}
