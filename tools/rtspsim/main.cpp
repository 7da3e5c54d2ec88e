// Command-line RTSP test device: listens on 127.0.0.1 and answers OPTIONS,
// DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN and the parameter requests, streaming
// an RTP capture interleaved (or over UDP) after PLAY.
//
//   rtspsim [--port N] [--tls [--cert PEM --key PEM]] [--sdp FILE]
//           [--rtp-hex FILE]... [--once] [--auth none|basic|digest|both]
//           [--user U] [--password P] [--timeout S] [--profile P]
//           [--no-record] [--quiet]
#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rtspsim/RtspSim.h"

namespace {

// Set in the signal handler and polled by main's loop; volatile sig_atomic_t is a type that a
// handler may portably write.
volatile std::sig_atomic_t g_stop = 0;

// Only sets the flag, because little else is allowed inside a signal handler; the shutdown itself
// runs on the main thread once the loop sees it.
void onSignal(int)
{
    g_stop = 1;
}

// Returns 2 so that main can leave with "return usage()". An unreadable input file also exits with
// 2, a failure to listen with 1.
int usage()
{
    std::fprintf(stderr,
                 "usage: rtspsim [--port N] [--tls [--cert PEM --key PEM]] [--sdp FILE]\n"
                 "               [--rtp-hex FILE]... [--once] [--auth none|basic|digest|both]\n"
                 "               [--user U] [--password P] [--timeout S] [--profile P]\n"
                 "               [--no-record] [--quiet]\n");
    return 2;
}

const char* kDefaultSdp =
    "v=0\r\n"
    "o=- 1 1 IN IP4 127.0.0.1\r\n"
    "s=rtspsim\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "t=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1\r\n"
    "a=control:trackID=0\r\n";

} // namespace

int main(int argc, char** argv)
{
    RtspSim::Server::Options options;
    RtspSim::AuthConfig auth;
    std::string sdp = kDefaultSdp;
    std::vector<std::string> rtpFiles;
    bool loop = true;
    bool quiet = false;
    int timeout = 60;
    std::string profile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read a value as an
        // option: with "--port 8554", i goes from 1 to 2 here and the loop goes on at 3. False
        // when nothing follows.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--tls") {
            options.tls = true;
            continue;
        }
        if (a == "--once") {
            loop = false;
            continue;
        }
        if (a == "--no-record") {
            options.record = false;
            continue;
        }
        if (a == "--quiet") {
            quiet = true;
            continue;
        }
        // From here on each option needs a value. A new flag without one must be handled above, or
        // it would swallow the argument after it.
        if (!value(v))
            return usage();
        if (a == "--port")
            options.port = static_cast<std::uint16_t>(std::atoi(v.c_str()));
        else if (a == "--cert")
            options.certFile = v;
        else if (a == "--key")
            options.keyFile = v;
        else if (a == "--sdp") {
            std::ifstream in(v);
            std::stringstream s;
            s << in.rdbuf();
            // A failed open leaves the stream in a failed state, so this one test after the copy
            // is enough.
            if (!in) {
                std::fprintf(stderr, "rtspsim: cannot read %s\n", v.c_str());
                return 2;
            }
            sdp = s.str();
        } else if (a == "--rtp-hex")
            rtpFiles.push_back(v);
        else if (a == "--auth") {
            if (v == "none")
                auth.scheme = RtspSim::AuthConfig::None;
            else if (v == "basic")
                auth.scheme = RtspSim::AuthConfig::Basic;
            else if (v == "digest")
                auth.scheme = RtspSim::AuthConfig::Digest;
            else if (v == "both")
                auth.scheme = RtspSim::AuthConfig::Both;
            else
                return usage();
        } else if (a == "--user")
            auth.user = v;
        else if (a == "--password")
            auth.password = v;
        else if (a == "--timeout")
            timeout = std::atoi(v.c_str());
        else if (a == "--profile")
            profile = v;
        else
            return usage();
    }

    // One connection per session: benchmarks open a thousand.
    rlimit files;
    // Raises the soft descriptor limit to the hard one, which needs no privileges. If either call
    // fails, the run goes on with the inherited limit.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    options.backlog = 1024;
    RtspSim::Server sim(options);
    sim.setSdp(sdp);
    sim.setAuth(auth);
    sim.setSessionTimeout(timeout);
    sim.setTransportProfile(profile);
    // The position of a file among the --rtp-hex options is its track number, so the first file
    // goes to the first SETUP. Loading after parsing lets --once apply to files named before it
    // too.
    for (std::size_t k = 0; k < rtpFiles.size(); ++k) {
        RtspSim::Stream s = RtspSim::Stream::fromRtpHex(rtpFiles[k], 90000, loop);
        // An unreadable file also shows up as an empty stream.
        if (s.packets.empty()) {
            std::fprintf(stderr, "rtspsim: no RTP packets in %s\n", rtpFiles[k].c_str());
            return 2;
        }
        sim.setStream(static_cast<int>(k), s);
    }
    // Started only after all the setup, so even the first client meets the chosen SDP, credentials
    // and streams.
    if (!sim.start()) {
        std::fprintf(stderr, "rtspsim: cannot listen\n");
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("rtspsim listening on 127.0.0.1:%u\n", static_cast<unsigned>(sim.port()));
    // Stdout is usually fully buffered into a pipe; without the flush, a script waiting for the
    // port would not see this line.
    std::fflush(stdout);
    int seen = 0;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (quiet || !options.record)
            continue;
        std::vector<RtspSim::Request> reqs = sim.requests();
        // seen lasts across rounds: with 3 requests printed and 5 now recorded, only indexes 3 and
        // 4 are printed. This relies on the record never being cleared while the loop runs.
        for (; seen < static_cast<int>(reqs.size()); ++seen)
            std::fprintf(stderr, "rtspsim: connection %d %s CSeq %ld\n", reqs[seen].connection,
                         reqs[seen].method.c_str(), reqs[seen].cseq);
    }
    sim.stop();
    return 0;
}
