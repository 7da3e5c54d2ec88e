// Masks arbitrary text as a log line would. When the text is strict JSON,
// the masked text is JSON too and every secret member in it, at any depth,
// reads "******"; the structured mask of the parsed value agrees.
#include "json/LogMask.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <json/reader.h>

using namespace Orvane::JsonUtil;

namespace {

// Every member the rule names holds the mask; the walk stops at a masked
// member (its value was the secret, whatever its shape).
void checkMasked(const Json::Value& v)
{
    if (v.isArray()) {
        for (Json::Value::ArrayIndex i = 0; i < v.size(); ++i)
            checkMasked(v[i]);
        return;
    }
    if (!v.isObject())
        return;
    for (Json::Value::const_iterator it = v.begin(); it != v.end(); ++it) {
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        if (name && isSecretName(name, static_cast<std::size_t>(end - name))) {
            if (!it->isString() || it->asString() != "******")
                std::abort();
        } else {
            checkMasked(*it);
        }
    }
}

// No comments, no duplicate names, nothing after the value.
bool parseStrict(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    std::string masked = maskText(text, size);
    Json::Value value;
    if (!parseStrict(std::string(text, size), value))
        return 0;
    Json::Value maskedValue;
    if (!parseStrict(masked, maskedValue))
        std::abort();
    checkMasked(maskedValue);
    checkMasked(maskedCopy(value));
    if (styledForLog(value).empty())
        std::abort();
    return 0;
}
