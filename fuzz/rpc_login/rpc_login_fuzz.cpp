// A device's first login reply, as any bytes: the reply reader and the
// challenge answer must never fail on it, and an answer they build must
// keep its invariants.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <json/reader.h>

#include "infra/Log.h"
#include "rpcframework/client/RPCModule.h"

namespace {

class FuzzModule : public Orvane::RPCFramework::CRPCModule
{
public:
    int handle_close(Orvane::NetFramework::CNetHandler*) override { return 0; }
    using CRPCModule::serverinfo_cpy;
};

// One module for the whole run; it never connects and is never closed.
FuzzModule* module()
{
    static FuzzModule* m = [] {
        Orvane::Infra::setPrintLogLevel(0);
        FuzzModule* f = new FuzzModule;
        Orvane::Component::ServerInfo info;
        info.address = "127.0.0.1";
        info.port = 37777;
        info.userName = "admin";
        info.password = "admin123";
        f->serverinfo_cpy(&info);
        return f;
    }();
    return m;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* begin = reinterpret_cast<const char*>(data);
    Json::Value reply;
    if (!Json::Reader().parse(begin, begin + size, reply, false))
        return 0;
    int code = 0;
    Orvane::RPCFramework::CRPCModule::getResult(reply, &code);
    Json::Value request;
    if (module()->get_second_login_req(reply, request) != 0)
        return 0;
    const Json::Value& params = request["params"];
    check(request["method"].asString() == "global.login");
    check(params["userName"].asString() == "admin");
    const std::string password = params["password"].asString();
    check(password != "*******");
    if (params["passwordType"].asString() == "Default") {
        check(password.size() == 32);
        for (char c : password)
            check(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
    }
    return 0;
}
