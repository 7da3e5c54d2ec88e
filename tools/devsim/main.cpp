// Command-line test device: listens on 127.0.0.1, answers logins and
// keep-alives, and answers scripted methods with fixed replies.
//
//   devsim [--port N] [--user U] [--password P] [--encryption E]
//          [--realm R] [--random R] [--keepalive N] [--no-challenge]
//          [--reply METHOD=JSON]...   (JSON is the whole reply, e.g.
//                                      '{"result":true,"params":{}}')
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <json/reader.h>

#include "devsim/DevSim.h"

namespace {

// Written by the signal handler and polled by the main loop; volatile sig_atomic_t is a type the
// language lets a handler store to.
volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

// Returns 2 so that main can return the call directly; a bad --reply gives the same exit code,
// while a failed listen gives 1.
int usage()
{
    std::fprintf(stderr,
                 "usage: devsim [--port N] [--user U] [--password P] [--encryption E]\n"
                 "              [--realm R] [--random R] [--keepalive N] [--no-challenge]\n"
                 "              [--reply METHOD=JSON]...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    DevSim::Server::Options options;
    DevSim::LoginConfig login;
    std::vector<std::pair<std::string, Json::Value>> replies;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value by moving the outer i, captured by
        // reference, so the loop does not read the value as an option. False when the option is
        // the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        // Handled before value() is called, because that call would swallow the option that
        // follows this flag.
        if (a == "--no-challenge") {
            login.challenge = false;
            continue;
        }
        if (!value(v))
            return usage();
        if (a == "--port")
            options.port = static_cast<uint16_t>(std::atoi(v.c_str()));
        else if (a == "--user")
            login.user = v;
        else if (a == "--password")
            login.password = v;
        else if (a == "--encryption")
            login.encryption = v;
        else if (a == "--realm")
            login.realm = v;
        else if (a == "--random")
            login.random = v;
        else if (a == "--keepalive")
            login.keepAliveInterval = std::atoi(v.c_str());
        else if (a == "--reply") {
            // Splits at the first '=', so the JSON may itself contain that character.
            size_t eq = v.find('=');
            Json::Value json;
            Json::Reader reader;
            if (eq == std::string::npos || !reader.parse(v.substr(eq + 1), json)) {
                std::fprintf(stderr, "devsim: bad --reply %s\n", v.c_str());
                return 2;
            }
            replies.emplace_back(v.substr(0, eq), json);
        } else
            return usage();
    }

    DevSim::Server server(options);
    server.setLogin(login);
    // Handlers are installed before start(), so no request can come ahead of them. Each closure
    // keeps its own copy of the JSON.
    for (const auto& r : replies) {
        Json::Value json = r.second;
        server.onMethod(r.first, [json](const DevSim::Request&) { return DevSim::Reply::of(json); });
    }
    if (!server.start()) {
        std::fprintf(stderr, "devsim: cannot listen on port %u\n", options.port);
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("devsim listening on 127.0.0.1:%u\n", server.port());
    // Output to a pipe is buffered, so without the flush a program waiting for the port would not
    // see it yet.
    std::fflush(stdout);
    // Number of requests already printed; each pass takes the whole list again and prints only
    // from this index on.
    int seen = 0;
    while (!g_stop) {
        usleep(100 * 1000);
        std::vector<DevSim::Request> reqs = server.requests();
        for (; seen < static_cast<int>(reqs.size()); ++seen)
            std::printf("connection %d: %s (%zu text bytes, %zu attachment bytes)\n",
                        reqs[seen].connection,
                        reqs[seen].method.empty() ? "(no method)" : reqs[seen].method.c_str(),
                        reqs[seen].message.text.size(), reqs[seen].message.attachment.size());
        std::fflush(stdout);
    }
    server.stop();
    return 0;
}
