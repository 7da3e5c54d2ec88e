// The HTTP client's chunked-body decoder on arbitrary device bytes. The
// first byte picks the size of the pieces the bytes arrive in: decoding them
// piece by piece must give the same body, the same end and the same verdict
// as decoding them at once, and the body never outgrows its input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/ChunkedDecoder.h"

namespace {

struct Result
{
    bool ok = true;
    bool finished = false;
    std::string body;
};

Result decodeInPieces(const uint8_t* data, size_t size, size_t piece)
{
    Result r;
    CChunkedDecoder d;
    for (size_t at = 0; at < size && r.ok && !d.finished(); at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        // An exact-size copy, so reading past a piece is caught.
        std::vector<char> buf(data + at, data + at + n);
        int length = static_cast<int>(n);
        r.ok = d.decode(buf.data(), length);
        if (length < 0 || static_cast<size_t>(length) > n)
            std::abort();
        if (r.ok)
            r.body.append(buf.data(), static_cast<size_t>(length));
    }
    r.finished = d.finished();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0] % 7;
    Result whole = decodeInPieces(data + 1, size - 1, size);
    Result pieces = decodeInPieces(data + 1, size - 1, piece);
    if (whole.ok != pieces.ok || whole.finished != pieces.finished)
        std::abort();
    if (whole.ok && whole.body != pieces.body)
        std::abort();
    if (whole.body.size() > size)
        std::abort();
    return 0;
}
