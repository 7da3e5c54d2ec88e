#include <benchmark/benchmark.h>

#include <string>

#include "component/ComponentHelper.h"
#include "infra/Timer.h"
#include "memory/Packet.h"

using namespace Orvane;

// Make a packet, copy it twice, drop all handles.
static void BM_PacketMakeCopyDrop(benchmark::State& state)
{
    const std::uint32_t size = (std::uint32_t)state.range(0);
    for (auto _ : state) {
        Memory::CPacket packet(size, 16);
        Memory::CPacket a(packet);
        Memory::CPacket b = a;
        benchmark::DoNotOptimize(b.getBuffer());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketMakeCopyDrop)->Arg(64)->Arg(1500)->Threads(1)->Threads(8)->UseRealTime();

// Copies of one shared body from many threads (the count is contended).
static void BM_PacketSharedCopy(benchmark::State& state)
{
    static Memory::CPacket shared(1500);
    for (auto _ : state) {
        Memory::CPacket copy(shared);
        benchmark::DoNotOptimize(copy.getBuffer());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketSharedCopy)->Threads(1)->Threads(8)->UseRealTime();

static void ignore(unsigned long) {}

// Arm and disarm a timer (the service lock and the due list).
static void BM_TimerStartStop(benchmark::State& state)
{
    Infra::CTimer timer("bench");
    for (auto _ : state) {
        timer.start(Infra::CTimer::Proc(&ignore), 60000, 0);
        timer.stop();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerStartStop);

// Start/stop with 1000 other timers armed (insertion walks the due list).
static void BM_TimerStartStopLoaded(benchmark::State& state)
{
    std::vector<Infra::CTimer*> others;
    for (int i = 0; i < 1000; ++i) {
        others.push_back(new Infra::CTimer("other"));
        others.back()->start(Infra::CTimer::Proc(&ignore), 30000 + i * 10, 0);
    }
    Infra::CTimer timer("bench");
    for (auto _ : state) {
        timer.start(Infra::CTimer::Proc(&ignore), 60000, 0);
        timer.stop();
    }
    for (Infra::CTimer* t : others) delete t;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerStartStopLoaded);

namespace {

class IBenchThing : public Component::IUnknown
{
public:
    class IFactory : public Component::IFactoryUnknown
    {
    public:
        virtual IBenchThing* create() = 0;
    };
};

class BenchThing : public IBenchThing
{
public:
    void destroy() override { delete this; }
    Infra::CVersion getVersion() override { return Infra::CVersion(); }
};

// Hands out one shared instance (a lookup, not a creation).
class BenchFactory : public IBenchThing::IFactory
{
public:
    BenchFactory() { Component::Detail::CComponentHelper::registerFactory(this, "IBenchThing"); }
    Component::ClassID getClassID() const override { return "Local"; }
    IBenchThing* create() override { return &m_thing; }

private:
    // Never released to 0: the factory keeps the first reference.
    struct Kept : BenchThing
    {
        void destroy() override {}
    } m_thing;
};

} // namespace

// Factory lookup by interface and class name.
static void BM_ComponentFactoryLookup(benchmark::State& state)
{
    static BenchFactory factory;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Component::Detail::CComponentHelper::getComponentFactory("IBenchThing", "Local"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComponentFactoryLookup)->Threads(1)->Threads(8)->UseRealTime();

// A typed instance lookup and the release of its pointer.
static void BM_ComponentInstanceLookup(benchmark::State& state)
{
    static BenchFactory factory;
    static Component::TComPtr<IBenchThing> keep = Component::getComponentInstance<IBenchThing>("IBenchThing");
    for (auto _ : state) {
        Component::TComPtr<IBenchThing> p = Component::getComponentInstance<IBenchThing>("IBenchThing");
        benchmark::DoNotOptimize(p.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComponentInstanceLookup);
