/*
 * Reads JSON values by checking their kind before calling the library's accessor, so a wrong kind
 * gives a neutral result instead of an exception. Lookups return a reference into the given tree
 * or to one shared null value, which lets calls be chained through absent members. The 32-bit
 * conversions are cut from the 64-bit one, so all integer reads follow the same rules.
 */
#include "json/JsonAccess.h"

#include <cmath>

#include "json/WireWriter.h"

namespace Orvane {
namespace JsonUtil {

namespace {
const Json::Value& nullValue()
{
    // Static, because callers keep a reference to it after the call returns.
    static const Json::Value null;
    return null;
}
} // namespace

const Json::Value& member(const Json::Value& v, const char* key)
{
    // The library's find accepts only objects and null, so other kinds must be turned away first.
    if (!key || v.type() != Json::objectValue)
        return nullValue();
    const Json::Value* found = v.find(key, key + std::char_traits<char>::length(key));
    return found ? *found : nullValue();
}

const Json::Value& element(const Json::Value& v, unsigned index)
{
    // The kind is tested as well as the size, since an object also has a size.
    if (v.type() != Json::arrayValue || index >= v.size())
        return nullValue();
    return v[static_cast<Json::ArrayIndex>(index)];
}

bool hasMember(const Json::Value& v, const char* key)
{
    return key && v.type() == Json::objectValue
           && v.find(key, key + std::char_traits<char>::length(key)) != nullptr;
}

bool isObjectOrNull(const Json::Value& v)
{
    return v.type() == Json::objectValue || v.type() == Json::nullValue;
}

bool isInteger(const Json::Value& v)
{
    return v.type() == Json::intValue || v.type() == Json::uintValue;
}

bool isIntegral(const Json::Value& v)
{
    return isInteger(v) || v.type() == Json::booleanValue;
}

int64_t toInt64(const Json::Value& v)
{
    switch (v.type()) {
    case Json::intValue:
        return v.asLargestInt();
    case Json::uintValue:
        // Values above the signed maximum wrap: 18446744073709551615 becomes -1. The low 32 bits
        // that toUInt32 takes stay right.
        return static_cast<int64_t>(v.asLargestUInt());
    case Json::booleanValue:
        return v.asBool() ? 1 : 0;
    case Json::realValue: {
        // The range test below is a negated one because NaN fails both comparisons and so ends at
        // 0 too.
        double d = v.asDouble();
        // Anything outside the signed 64-bit range (and NaN) has no value.
        if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0))
            return 0;
        return static_cast<int64_t>(d);
    }
    default:
        return 0;
    }
}

int32_t toInt32(const Json::Value& v)
{
    // Going through unsigned types keeps just the low 32 bits: 4294967297 gives 1 and 4294967295
    // gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(toInt64(v))));
}

uint32_t toUInt32(const Json::Value& v)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(toInt64(v)));
}

bool toBool(const Json::Value& v)
{
    switch (v.type()) {
    case Json::nullValue:
        return false;
    case Json::intValue:
        return v.asLargestInt() != 0;
    case Json::uintValue:
        return v.asLargestUInt() != 0;
    case Json::realValue:
        return v.asDouble() != 0.0;
    case Json::booleanValue:
        return v.asBool();
    case Json::stringValue: {
        const char* b = nullptr;
        const char* e = nullptr;
        // Only the length counts, so the text "false" is true.
        return v.getString(&b, &e) && e != b;
    }
    case Json::arrayValue:
    case Json::objectValue:
        return !v.empty();
    }
    return false;
}

bool isTrue(const Json::Value& v)
{
    return v.type() == Json::booleanValue && v.asBool();
}

std::string toText(const Json::Value& v)
{
    switch (v.type()) {
    case Json::stringValue: {
        const char* b = nullptr;
        const char* e = nullptr;
        // Built from both ends rather than a C string, so an embedded NUL does not cut the text.
        if (v.getString(&b, &e))
            return std::string(b, static_cast<size_t>(e - b));
        return std::string();
    }
    case Json::booleanValue:
        return v.asBool() ? "true" : "false";
    case Json::intValue:
        return std::to_string(v.asLargestInt());
    case Json::uintValue:
        return std::to_string(v.asLargestUInt());
    case Json::realValue:
        return formatReal(v.asDouble());
    default:
        return std::string();
    }
}

bool textOf(const Json::Value& v, const char** begin, size_t* length)
{
    const char* b = "";
    const char* e = b;
    bool ok = v.type() == Json::stringValue && v.getString(&b, &e);
    if (!ok)
        b = e = "";
    // Either output may be null when the caller does not need it. The pointer refers to the
    // value's own storage and holds only while that value lives unchanged.
    if (begin)
        *begin = b;
    if (length)
        *length = static_cast<size_t>(e - b);
    return ok;
}

} // namespace JsonUtil
} // namespace Orvane
