/*
 * Turns a JsonCpp value tree into one line of JSON text. Both public writers clear the output
 * string, run a Writer over the tree and add the newline; they differ only in the flag that picks
 * the spelling of empty containers. Writer walks the tree by recursion and only appends, so the
 * text grows strictly from left to right, with strings going through appendQuoted and reals
 * through formatRealInto. formatReal shares that last helper, so its text matches what the writers
 * emit.
 */
#include "json/WireWriter.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace Orvane {
namespace JsonUtil {

namespace {

// Writes the real into buf (at least 40 bytes); returns its length.
size_t formatRealInto(double value, char* buf, size_t cap)
{
    // The '#' flag keeps the point and the trailing zeros, so 2 is formatted as
    // "2.000000000000000" and the cut below has a point to find.
    int n = std::snprintf(buf, cap, "%#.16g", value);
    if (n <= 0)
        return 0;
    size_t len = static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap - 1;
    // A locale with a decimal comma must not leak into the wire text.
    for (size_t i = 0; i < len; ++i)
        if (buf[i] == ',')
            buf[i] = '.';
    if (buf[len - 1] != '0')
        return len;
    size_t last = len - 1;
    while (last > 0 && buf[last] == '0')
        --last;
    // Cut only when everything from the last non-zero back to the point is digits.
    for (size_t i = last + 1; i-- > 0;) {
        // In "1.500000000000000" last is 2 (the '5'), the scan reaches the point and cut is 4,
        // which leaves "1.50". In "2.000000000000000" last rests on the point itself, so cut is 3
        // and "2.0" remains. In "1.000000000000000e+20" the scan meets '+' first and the text
        // stays whole.
        char c = buf[i];
        if (c >= '0' && c <= '9')
            continue;
        if (c == '.') {
            size_t cut = last + 2;
            // With exactly one trailing zero cut equals len, and the text already has its final
            // form.
            if (cut < len) {
                buf[cut] = '\0';
                return cut;
            }
            return len;
        }
        return len;
    }
    return len;
}

// Copies unescaped stretches in one go: run marks the first byte not yet written. For a"b the
// quote at index 1 flushes a, adds the two-byte escape and sets run to 2; the append after the
// loop writes b. The length is explicit, so NUL bytes inside the text do not end it.
void appendQuoted(std::string& out, const char* s, size_t n)
{
    out.push_back('"');
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        const char* esc = nullptr;
        switch (s[i]) {
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '/': esc = "\\/"; break;
        case '\b': esc = "\\b"; break;
        case '\f': esc = "\\f"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\t': esc = "\\t"; break;
        default: continue;
        }
        out.append(s + run, i - run);
        out.append(esc, 2);
        run = i + 1;
    }
    out.append(s + run, n - run);
    out.push_back('"');
}

template <typename T>
void appendInteger(std::string& out, T v)
{
    // A 64-bit integer needs at most 20 characters, sign included, so to_chars has room for any of
    // them and its error code is not looked at.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(res.ptr - buf));
}

class Writer
{
public:
    Writer(std::string& out, bool wireEmpty) : m_out(out), m_wireEmpty(wireEmpty) {}

    void value(const Json::Value& v)
    {
        switch (v.type()) {
        case Json::nullValue:
            m_out.append("null", 4);
            break;
        case Json::booleanValue:
            if (v.asBool())
                m_out.append("true", 4);
            else
                m_out.append("false", 5);
            break;
        case Json::intValue:
            appendInteger(m_out, v.asLargestInt());
            break;
        case Json::uintValue:
            appendInteger(m_out, v.asLargestUInt());
            break;
        case Json::realValue: {
            char buf[48];
            size_t n = formatRealInto(v.asDouble(), buf, sizeof buf);
            m_out.append(buf, n);
            break;
        }
        case Json::stringValue: {
            const char* b = nullptr;
            const char* e = nullptr;
            if (v.getString(&b, &e))
                appendQuoted(m_out, b, static_cast<size_t>(e - b));
            else
                m_out.append("\"\"", 2);
            break;
        }
        case Json::arrayValue: {
            Json::ArrayIndex size = v.size();
            if (size == 0) {
                m_out.append(m_wireEmpty ? "[  ]" : "[]");
                break;
            }
            m_out.append("[ ", 2);
            for (Json::ArrayIndex i = 0; i < size; ++i) {
                if (i)
                    m_out.append(", ", 2);
                value(v[i]);
            }
            m_out.append(" ]", 2);
            break;
        }
        case Json::objectValue: {
            if (v.empty()) {
                m_out.append(m_wireEmpty ? "{  }" : "{}");
                break;
            }
            m_out.append("{ ", 2);
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first)
                    m_out.append(", ", 2);
                first = false;
                char const* end = nullptr;
                char const* name = it.memberName(&end);
                appendQuoted(m_out, name, name ? static_cast<size_t>(end - name) : 0);
                m_out.append(" : ", 3);
                value(*it);
            }
            m_out.append(" }", 2);
            break;
        }
        }
    }

private:
    std::string& m_out;
    bool m_wireEmpty;
};

} // namespace

void writeWire(const Json::Value& value, std::string& out)
{
    out.clear();
    Writer(out, true).value(value);
    out.push_back('\n');
}

void writeCompact(const Json::Value& value, std::string& out)
{
    out.clear();
    Writer(out, false).value(value);
    out.push_back('\n');
}

std::string formatReal(double value)
{
    char buf[48];
    size_t n = formatRealInto(value, buf, sizeof buf);
    return std::string(buf, n);
}

} // namespace JsonUtil
} // namespace Orvane
