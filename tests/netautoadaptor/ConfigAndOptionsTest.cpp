/*
 * Checks the limits on policy settings, the answers of the bare interface classes and the switches
 * in CSharedOptions. Tables feed in values on both sides of a limit and compare the result with
 * the expected log text. The later tests show which parameters survive switching an algorithm off,
 * and that a refused call leaves the earlier state alone.
 */
#include <gtest/gtest.h>

#include "infra/LastError.h"
#include "netautoadaptor/NAAPolicy.h"
#include "netautoadaptor/SharedOptions.h"
#include "support/NaaTestSupport.h"

using namespace Orvane::NetAutoAdaptor;
using NaaTest::identity;
using NaaTest::LogCapture;

namespace {

NAAConfig makeConfig(std::uint32_t flags, int maxDelay, int threshold, int statSlot, int resumeSlot)
{
    // Starts from the defaults, so maxDataLength and role keep theirs.
    NAAConfig c = defaultNAAConfig();
    c.flags = flags;
    c.maxQueueDelay = maxDelay;
    c.threshold = threshold;
    c.statSlot = statSlot;
    c.resumeSlot = resumeSlot;
    return c;
}

TEST(NAAConfigTest, CheckTable)
{
    struct Case
    {
        // The rows mark out the limits: a threshold of 0, below 0 or equal to maxQueueDelay is
        // refused, and so is a statSlot of 999 while 1000 passes. resumeSlot is compared with
        // maxQueueDelay only under flag 0x1 or 0x8: there 7999 fails against 8000 and 8000 passes,
        // whereas 100 is accepted with flag 0x100 and 0 with no flags.
        NAAConfig config;
        bool ok;
        // A part of the expected log text; null means that the log is not looked at.
        const char* warning;
    } cases[] = {
        {defaultNAAConfig(), true, nullptr},
        {makeConfig(0x100, 8000, 0, 2000, 20000), false, "Unbefitting param,maxQueueDelay:8000 threshold:0, statSlot2000"},
        {makeConfig(0x100, 2000, 2000, 2000, 20000), false, "Unbefitting param,maxQueueDelay:2000 threshold:2000"},
        {makeConfig(0x100, 8000, 2000, 999, 20000), false, "statSlot999"},
        {makeConfig(0x100, 8000, -5, 2000, 20000), false, "threshold:-5"},
        {makeConfig(0x100, 8000, 2000, 1000, 100), true, nullptr},
        {makeConfig(0x1, 8000, 2000, 2000, 5000), false, "Unbefitting param,resumeSlot:5000 maxQueueDelay:8000"},
        {makeConfig(0x8, 8000, 2000, 2000, 7999), false, "resumeSlot:7999"},
        {makeConfig(0x9, 8000, 2000, 2000, 8000), true, nullptr},
        {makeConfig(0, 8000, 2000, 2000, 0), true, nullptr},
    };
    for (const Case& c : cases) {
        // Made anew for each row, so that a row is judged by its own warning.
        LogCapture log;
        EXPECT_EQ(c.ok, checkNAAConfig(c.config)) << c.config.threshold << " " << c.config.resumeSlot;
        if (c.warning) {
            EXPECT_TRUE(LogCapture::contains(c.warning)) << LogCapture::text();
        }
    }
}

TEST(NAAConfigTest, DefaultValues)
{
    NAAConfig c = defaultNAAConfig();
    EXPECT_EQ(0x100u, c.flags);
    EXPECT_EQ(8000, c.maxQueueDelay);
    EXPECT_EQ(0, c.maxDataLength);
    EXPECT_EQ(2000, c.threshold);
    EXPECT_EQ(2000, c.statSlot);
    EXPECT_EQ(20000, c.resumeSlot);
    EXPECT_EQ(0, c.role);
}

TEST(InterfaceDefaultsTest, PolicyAndFrameBodiesFailWithNotSupported)
{
    // The interface can be created directly: its methods have bodies that report failure and set
    // the last error.
    INAAPolicy bare;
    Orvane::Infra::setLastError(0);
    MediaFramePtr f = NaaTest::frame(1);
    EXPECT_EQ(-1, bare.pushFrame(f));
    EXPECT_EQ(0x10030010u, Orvane::Infra::getLastError());
    // Cleared again so that the code found next must come from reserved7 and not from pushFrame.
    Orvane::Infra::setLastError(0);
    EXPECT_FALSE(bare.reserved7());
    EXPECT_EQ(0x10030010u, Orvane::Infra::getLastError());
    EXPECT_EQ(-1, bare.getFps());
    EXPECT_EQ(0u, bare.frameDelay());
    EXPECT_EQ(-1, bare.setSyncProc(INAAPolicy::SyncProc()));

    IMediaFrame plain;
    EXPECT_EQ(-1, plain.size());
    EXPECT_EQ(-1, plain.getLevel());
    // All 64 bits set, the unsigned form of the -1 that the int methods return.
    EXPECT_EQ(~std::uint64_t(0), plain.getPushTime());
    EXPECT_EQ(-1, plain.skip(3));
    EXPECT_FALSE(plain.valid());
    Orvane::Infra::setLastError(0);
    EXPECT_FALSE(plain.reserved16());
    EXPECT_EQ(0x10030010u, Orvane::Infra::getLastError());

    IEncodeConfig enc;
    EXPECT_EQ(-1, enc.operation1());
}

TEST(SharedOptionsTest, SetAlgorithmTable)
{
    struct Case
    {
        // Numbers 32 and 7 have ranges: 32 takes 2 but not 1 or 11, and 7 takes 99 but not 0 or
        // 100. Numbers 3, 5, 7, 16 and 32 are refused when switched on with 1 and no parameter,
        // while 1 and 8 need none. Unknown numbers, among them -1 and 33, are reported as
        // unsupported, but 64 as invalid.
        int alg;
        // Not limited to 1: the last row passes 5 and the algorithm is on.
        int enable;
        bool withParam;
        std::uint32_t value;
        bool ok;
        const char* message;
    } cases[] = {
        {32, 1, true, 11, false, "ALG_LGOP_REFI Param error, arg:11."},
        {32, 1, true, 1, false, "ALG_LGOP_REFI Param error, arg:1."},
        {32, 1, true, 2, true, nullptr},
        {32, 1, false, 0, false, "ALG_LGOP_REFI Param error.\n"},
        {7, 1, true, 100, false, "ALG_MIN_BITRATE_RATIO Param error, arg:100."},
        {7, 1, true, 0, false, "ALG_MIN_BITRATE_RATIO Param error, arg:0."},
        {7, 1, true, 99, true, nullptr},
        {7, 1, false, 0, false, "ALG_MIN_BITRATE_RATIO Param error.\n"},
        {5, 1, false, 0, false, "ALG_PATH_MEMORY Param error."},
        {3, 1, false, 0, false, "ALG_ESTBW_TCP Param error."},
        {16, 1, false, 0, false, "ALG_LINEADJUST Param error."},
        {9, 1, true, 1, false, "Unsupported alg:9."},
        {0, 1, false, 0, false, "Unsupported alg:0."},
        {-1, 1, false, 0, false, "Unsupported alg:-1."},
        {33, 1, false, 0, false, "Unsupported alg:33."},
        {64, 1, false, 0, false, "Invalid alg:64."},
        {8, 1, false, 0, true, nullptr},
        {1, 5, false, 0, true, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        CSharedOptions options(identity(1, 0, 7));
        bool ok = options.setAlgorithm(c.alg, c.enable, c.withParam ? &c.value : nullptr, c.withParam ? 4 : 0);
        EXPECT_EQ(c.ok, ok) << c.alg << ":" << c.value;
        if (c.ok) {
            EXPECT_TRUE(options.hasAlgorithm(c.alg)) << c.alg;
        } else if (c.alg >= 0 && c.alg < 64) {
            // Asked only for 0 to 63, the positions that algorithmText has; -1 and 64 lie outside
            // them.
            EXPECT_FALSE(options.hasAlgorithm(c.alg)) << c.alg;
        }
        if (c.message) {
            EXPECT_TRUE(LogCapture::contains(c.message)) << c.alg << LogCapture::text();
        }
    }
}

TEST(SharedOptionsTest, ParametersAndDisabling)
{
    CSharedOptions options(identity(1, 0, 7));
    // One character per algorithm number, all off on a new object; the getters below then give the
    // default parameters.
    EXPECT_EQ(std::string(64, '0'), options.algorithmText());
    EXPECT_EQ(0u, options.estbwParam());
    EXPECT_EQ(2u, options.lineAdjustParam());
    EXPECT_EQ(10u, options.pathMemoryParam());
    EXPECT_EQ(2u, options.lgopRefiParam());
    EXPECT_EQ(3u, options.alg8Level());
    EXPECT_EQ(50u, options.minBitrateRatioParam());

    std::uint32_t zero = 0;
    // A value of 0 is accepted for algorithm 5, but the parameter stays at its default of 10.
    EXPECT_TRUE(options.setAlgorithm(5, 1, &zero, 4));
    EXPECT_EQ(10u, options.pathMemoryParam());

    std::uint32_t est = 3000;
    EXPECT_TRUE(options.setAlgorithm(3, 1, &est, 4));
    EXPECT_EQ(3000u, options.estbwParam());
    // Switching 3 off sets its parameter from 3000 back to 0; algorithm 32 below differs and keeps
    // its 5.
    EXPECT_TRUE(options.setAlgorithm(3, 0, nullptr, 0));
    EXPECT_EQ(0u, options.estbwParam());
    EXPECT_FALSE(options.hasAlgorithm(3));

    std::uint32_t level = 5;
    EXPECT_TRUE(options.setAlgorithm(32, 1, &level, 4));
    EXPECT_TRUE(options.setAlgorithm(32, 0, nullptr, 0));
    EXPECT_FALSE(options.hasAlgorithm(32));
    // The table refuses 32 with enable 1 and no parameter on a new object; here, with 5 already
    // stored, enable 2 is accepted.
    EXPECT_TRUE(options.setAlgorithm(32, 2, nullptr, 0));  // enable without a parameter keeps it
    EXPECT_TRUE(options.hasAlgorithm(32));
    EXPECT_EQ(5u, options.lgopRefiParam());

    // A refused value changes neither bit nor parameter.
    std::uint32_t bad = 11;
    EXPECT_FALSE(options.setAlgorithm(32, 1, &bad, 4));
    EXPECT_EQ(5u, options.lgopRefiParam());
    EXPECT_TRUE(options.hasAlgorithm(32));

    std::string text = options.algorithmText();
    // The position from the left is the algorithm number, so characters 5 and 32 are set while 3,
    // switched off above, is 0.
    EXPECT_EQ('1', text[32]);
    EXPECT_EQ('1', text[5]);
    EXPECT_EQ('0', text[3]);

    LogCapture log;
    options.dump();
    // The numbers at the end follow the order of the getters at the start of this test: 0 after
    // switching 3 off, 5 as set for 32, and the defaults 2, 10, 3 and 50.
    EXPECT_TRUE(LogCapture::contains("UI[1:0:7]Algorithm:" + text + ", 0:2:10:5:3:50")) << LogCapture::text();
}

} // namespace
