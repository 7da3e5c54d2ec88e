#ifndef ORVANE_UTILS_BASE64_H
#define ORVANE_UTILS_BASE64_H

#include <cstddef>

// Base64 (RFC 4648, standard alphabet, '=' padding, no line breaks). The
// functions keep the Infra namespace every caller names them by.
namespace Orvane {
namespace Infra {

// Buffer size for encoding n bytes, NUL included.
int base64EncodeLen(int n);
// Writes the text and a NUL; returns the characters written plus 1.
int base64Encode(char* out, const unsigned char* in, int n);

// Buffer size for decoding text: bytes for its leading alphabet run plus 1.
int base64DecodeLen(const char* text);
// Decodes the leading alphabet run of text (anything else ends it), writes a
// NUL behind the bytes and returns their count. out must hold
// base64DecodeLen(text) bytes.
int base64Decode(unsigned char* out, const char* text);
// Bounded form: -1, and nothing written, when out (size bytes) cannot hold
// the decoded bytes and the NUL.
int base64Decode(unsigned char* out, std::size_t size, const char* text);

} // namespace Infra
} // namespace Orvane

#endif
