#ifndef ORVANE_JSON_WIREWRITER_H
#define ORVANE_JSON_WIREWRITER_H

#include <string>

#include <json/value.h>

namespace Orvane {
namespace JsonUtil {

// Compact text as devices expect it on the RPC wire: "{ " members ", " " }"
// with " : " between name and value, "[ " elements ", " " ]", members in
// byte order of their names, reals as "%#.16g" with trailing zeros cut to one,
// only \" \\ \/ \b \f \n \r \t escaped (every other byte raw), and one final
// "\n". Empty containers are "{  }" and "[  ]". out is replaced.
void writeWire(const Json::Value& value, std::string& out);

// The same text with empty containers written "{}" and "[]" (the form handed
// to applications).
void writeCompact(const Json::Value& value, std::string& out);

// "%#.16g" with the trailing-zero rule: 1.5 -> "1.50", 2 -> "2.0",
// 0.25 -> "0.250"; a text with an exponent stays as formatted.
std::string formatReal(double value);

} // namespace JsonUtil
} // namespace Orvane

#endif
