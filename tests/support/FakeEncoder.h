// A fake "NetAutoAdaptor::NAAVideoEnc" component: every instance works on one
// shared encoder state, so tests can set its range and read what was written.
#ifndef LUMA_TESTS_SUPPORT_FAKEENCODER_H
#define LUMA_TESTS_SUPPORT_FAKEENCODER_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "component/ComponentHelper.h"
#include "netautoadaptor/encodeadjust/NAAVideoEnc.h"

namespace NaaTest {

using Orvane::NetAutoAdaptor::VideoFormat;

// Stands in for a video encoder by keeping a format range, a current format and two call counters
// in one process-wide object. ScopedFakeEncoder resets that object and registers a factory; the
// encoders it creates hold no data of their own, so a format set through one is read back through
// another. The mutex guards the formats and counters, and a test reading them while other threads
// use an encoder must lock it too. The state outlives each scope, so counts stay readable until
// the next reset.
struct EncoderState
{
    std::mutex mutex;
    VideoFormat lowest{};
    VideoFormat highest{};
    VideoFormat current{};
    int setCount = 0;
    int restoreCount = 0;
    std::atomic<int> executeDelayMs{0};  // makes getTemporaryFormat slow

    static EncoderState& get()
    {
        static EncoderState state;
        return state;
    }
    void reset(std::uint32_t lowBps, std::uint32_t highBps, std::uint32_t lowFps, std::uint32_t highFps)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lowest = VideoFormat();
        highest = VideoFormat();
        lowest.bitRate = lowBps;
        lowest.fps = lowFps;
        highest.bitRate = highBps;
        highest.fps = highFps;
        current = highest;
        setCount = 0;
        restoreCount = 0;
        executeDelayMs = 0;
    }
};

class FakeVideoEnc : public Orvane::NetAutoAdaptor::INAAVideoEnc
{
public:
    void destroy() override { delete this; }
    Orvane::Infra::CVersion getVersion() override { return Orvane::Infra::CVersion(); }
    bool getTemporaryFormat(VideoFormat& format) override
    {
        // The delay is read and slept through before the lock is taken, so a slow read doesn't
        // block setTemporaryFormat on another thread. The format is copied after the sleep, so a
        // set made meanwhile is what the caller gets.
        int delay = EncoderState::get().executeDelayMs.load();
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        std::lock_guard<std::mutex> lock(EncoderState::get().mutex);
        format = EncoderState::get().current;
        return true;
    }
    bool setTemporaryFormat(const VideoFormat& format) override
    {
        std::lock_guard<std::mutex> lock(EncoderState::get().mutex);
        // Stored as given, with no clamping to lowest and highest, so a test sees exactly the
        // value that was asked for.
        EncoderState::get().current = format;
        EncoderState::get().setCount++;
        return true;
    }
    bool restorePresetFormat() override
    {
        std::lock_guard<std::mutex> lock(EncoderState::get().mutex);
        // The preset is the top of the range, the same value reset() starts from; setCount stays
        // unchanged.
        EncoderState::get().current = EncoderState::get().highest;
        EncoderState::get().restoreCount++;
        return true;
    }
    bool getFormatRange(VideoFormat& lowest, VideoFormat& highest) override
    {
        std::lock_guard<std::mutex> lock(EncoderState::get().mutex);
        lowest = EncoderState::get().lowest;
        highest = EncoderState::get().highest;
        return true;
    }
};

class FakeVideoEncFactory : public Orvane::NetAutoAdaptor::INAAVideoEnc::IFactory
{
public:
    Orvane::Component::ClassID getClassID() const override { return "Local"; }
    Orvane::NetAutoAdaptor::INAAVideoEnc* create(int, int) override { return new FakeVideoEnc; }
};

// Registers the fake encoder component for its lifetime.
struct ScopedFakeEncoder
{
    // Registered by address, so it must live until the destructor body has unregistered it;
    // members are destroyed only after that body.
    FakeVideoEncFactory factory;
    ScopedFakeEncoder(std::uint32_t lowBps = 1000, std::uint32_t highBps = 5000, std::uint32_t lowFps = 5,
                      std::uint32_t highFps = 25)
    {
        EncoderState::get().reset(lowBps, highBps, lowFps, highFps);
        Orvane::Component::Detail::CComponentHelper::registerFactory("NetAutoAdaptor::NAAVideoEnc", &factory);
    }
    ~ScopedFakeEncoder()
    {
        Orvane::Component::Detail::CComponentHelper::unregisterFactory("NetAutoAdaptor::NAAVideoEnc", &factory);
    }
};

} // namespace NaaTest

#endif
