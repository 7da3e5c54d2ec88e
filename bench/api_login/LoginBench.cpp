// Logins against the test device through the exports. The log threshold is
// put back to warnings after QVIX_Init, so that the figures measure the
// login and not the debug log on standard output.

#include <unistd.h>

#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "devsim/DevSim.h"
#include "infra/Log.h"
#include "lumastrel/Lumastrel.h"

namespace {

DevSim::Server& device()
{
    static DevSim::Server* sim = [] {
        QVIX_Init();
        Orvane::Infra::setPrintLogLevel(Orvane::Infra::logLevelWarn);
        DevSim::Server::Options options;
        options.backlog = 128;
        auto* s = new DevSim::Server(options);
        s->start();
        return s;
    }();
    return *sim;
}

QVIX_HANDLE login()
{
    int error = 0;
    return QVIX_LoginEx("127.0.0.1", device().port(), "admin", "admin123", 0, 0, 0, 554, &error);
}

void BM_LoginLogout(benchmark::State& state)
{
    device();
    std::int64_t failures = 0;
    for (auto _ : state) {
        QVIX_HANDLE h = login();
        if (!h || QVIX_Logout(h) != 1)
            ++failures;
    }
    state.counters["failures"] = static_cast<double>(failures);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoginLogout)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoginLogout)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

long residentKB()
{
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Resident memory added by 100 logins that stay logged in.
void BM_MemoryPerLogin(benchmark::State& state)
{
    device();
    double perLogin = 0;
    for (auto _ : state) {
        std::vector<QVIX_HANDLE> logins;
        long before = residentKB();
        for (int i = 0; i < 100; ++i)
            logins.push_back(login());
        long after = residentKB();
        state.PauseTiming();
        for (QVIX_HANDLE h : logins)
            QVIX_Logout(h);
        state.ResumeTiming();
        perLogin = static_cast<double>(after - before) / 100.0;
    }
    state.counters["rss_kB_per_login"] = perLogin;
}
BENCHMARK(BM_MemoryPerLogin)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
