// Reassembly of received RPC bytes: the first input byte picks how the rest
// is cut into reads; every complete message is taken and parsed as the
// stream does. A broken stream is cleared and the remaining bytes go on.
#include <cstdint>
#include <cstring>

#include "lumastrel/JsonWrapper.h"
#include "rpcframework/common/RPCRebuiltPacket.h"

using Orvane::RPCFramework::CRPCRebuiltPacket;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const size_t pieces[] = {1, 3, 31, 32, 33, 500, 4096, 32800, 65536};
    size_t piece = pieces[data[0] % (sizeof pieces / sizeof pieces[0])];
    ++data;
    --size;

    CRPCRebuiltPacket reader;
    size_t off = 0;
    while (off < size) {
        uint8_t* buf = reader.getRecvBuffer();
        if (!buf)
            return 0;
        size_t n = size - off < piece ? size - off : piece;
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
