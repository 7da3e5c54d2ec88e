#ifndef ORVANE_JSON_JSONACCESS_H
#define ORVANE_JSON_JSONACCESS_H

// Reads of JSON values that never throw, for everything a peer sends: the
// value library's own accessors throw on a wrong type or range.

#include <cstdint>
#include <string>

#include <json/value.h>

namespace Orvane {
namespace JsonUtil {

// The member, or a null value when v is not an object or lacks it.
const Json::Value& member(const Json::Value& v, const char* key);
// The element, or a null value when v is not an array or is too short.
const Json::Value& element(const Json::Value& v, unsigned index);
// True only for an object holding the key.
bool hasMember(const Json::Value& v, const char* key);
// Null or object: the kinds that may be indexed by name.
bool isObjectOrNull(const Json::Value& v);

// A signed or unsigned JSON integer (never a real, never a bool).
bool isInteger(const Json::Value& v);
// An integer or a bool: the kinds whose unsigned value is taken as a count
// or key (true is 1).
bool isIntegral(const Json::Value& v);

// The low 32 bits of an integer; a bool is 0 or 1; a real is cut toward zero
// (0 when it does not fit 64 bits); null, text, arrays and objects give 0.
int32_t toInt32(const Json::Value& v);
uint32_t toUInt32(const Json::Value& v);
// The 64-bit value by the same rules.
int64_t toInt64(const Json::Value& v);

// Null false; numbers when non-zero; text, arrays and objects when non-empty.
bool toBool(const Json::Value& v);
// A bool value that is true; anything else is false.
bool isTrue(const Json::Value& v);

// Text of a string; "true"/"false" for a bool; decimal text of a number;
// empty for null, arrays and objects.
std::string toText(const Json::Value& v);
// Pointer and length of a string value without copying; false (and an empty
// text) for any other kind.
bool textOf(const Json::Value& v, const char** begin, size_t* length);

} // namespace JsonUtil
} // namespace Orvane

#endif
