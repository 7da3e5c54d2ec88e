#ifndef LUMA_TESTS_SUPPORT_APIFIXTURE_H
#define LUMA_TESTS_SUPPORT_APIFIXTURE_H

// The shape of the tests that drive the exports against the test devices:
// the library started, the device (tools/devsim) and its RTSP server
// (tools/rtspsim) on ephemeral ports, a login, and at the end the logout and
// the cleanup. ApiTest::logIn is the one login call of the tests that log in
// without the fixture.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "support/CommonTestSupport.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "rtspsim/RtspSim.h"

namespace ApiTest {

// A refused login is tried on port 5000 once more, so the device a test puts
// there must meet no login of another test process, also none of a second
// suite run beside this one (ctest's resource lock covers one ctest run
// only). Every test binary that includes this header holds a lock file
// shared while its tests run; the test that puts a device on port 5000
// holds it alone (Port5000Alone) meanwhile.
class Port5000Lock : public ::testing::Environment
{
public:
    static int& fd()
    {
        static int f = -1;
        return f;
    }
    void SetUp() override
    {
        fd() = ::open("/tmp/lumastrel-port5000.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd() >= 0)
            ::flock(fd(), LOCK_SH);
    }
    void TearDown() override
    {
        if (fd() >= 0)
            ::close(fd());
        fd() = -1;
    }
};

inline ::testing::Environment* const g_port5000Lock = ::testing::AddGlobalTestEnvironment(new Port5000Lock);

// Holds the lock alone while alive (the other processes' tests finish
// first); held() is false when that took longer than the bound.
class Port5000Alone
{
public:
    explicit Port5000Alone(int ms = 120000)
    {
        int fd = Port5000Lock::fd();
        m_held = fd >= 0 && LumaTest::waitUntil([fd] { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }, ms);
    }
    ~Port5000Alone()
    {
        if (Port5000Lock::fd() >= 0)
            ::flock(Port5000Lock::fd(), LOCK_SH);
    }
    Port5000Alone(const Port5000Alone&) = delete;
    Port5000Alone& operator=(const Port5000Alone&) = delete;
    bool held() const { return m_held; }

private:
    bool m_held;
};

// The account the test devices accept unless told otherwise.
const char* const kUser = "admin";
const char* const kPassword = "admin123";

// QVIX_LoginEx with the tests' account (0 when refused, the reason through
// error when given).
inline QVIX_HANDLE logIn(unsigned short devicePort, std::uint32_t mediaPort, int* error = nullptr,
                         const char* address = "127.0.0.1", const char* password = kPassword,
                         int loginType = 0)
{
    int ignored = 0;
    return QVIX_LoginEx(address, devicePort, kUser, password, 0, loginType, 0, mediaPort, error ? error : &ignored);
}

// Logged in at SetUp to dev, with rtsp as the media port. A derived fixture
// sets what the devices answer in its constructor or in prepare() (before
// they start), leaves the RTSP server off with m_withRtsp = false, or logs
// in itself with m_logInAtSetUp = false (logInOrFail, e.g. with another
// media port). TearDown logs out what is logged in (expecting success) and
// cleans up.
class LoggedInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        prepare();
        ASSERT_EQ(QVIX_Init(), 1);
        ASSERT_TRUE(dev.start());
        if (m_withRtsp) {
            ASSERT_TRUE(rtsp.start());
        }
        if (m_logInAtSetUp) {
            ASSERT_NO_FATAL_FAILURE(logInOrFail());
        }
    }

    void TearDown() override
    {
        logOut();
        QVIX_Cleanup();
    }

    // Before the devices start.
    virtual void prepare() {}

    // The RTSP server's port, or one where nothing answers RTSP when it is
    // off (the device's own).
    std::uint32_t mediaPort() const { return m_withRtsp ? rtsp.port() : dev.port(); }

    // Logs in to dev at address (media port: mediaPort() when 0); fatal
    // when refused.
    void logInOrFail(std::uint32_t media = 0)
    {
        int error = 0;
        login = logIn(dev.port(), media ? media : mediaPort(), &error, address);
        ASSERT_NE(login, 0) << "login error " << error;
    }

    void logOut()
    {
        if (login) {
            EXPECT_EQ(QVIX_Logout(login), 1);
            login = 0;
        }
    }

    DevSim::Server dev;
    RtspSim::Server rtsp;
    QVIX_HANDLE login = 0;
    const char* address = "127.0.0.1";  // how the application names the device
    bool m_withRtsp = true;
    bool m_logInAtSetUp = true;
};

} // namespace ApiTest

#endif
