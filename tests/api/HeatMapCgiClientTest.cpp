// CHeatMapCgiClient against a scripted loopback server: the request, the
// "200 OK" notice, the description rules, the data block, and that every
// end of the exchange closes the connection and deletes the object.
#include "api/HeatMapCgiClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/HttpTestPeer.h"
#include "infra/Log.h"

using namespace HttpPeer;

namespace {

::testing::Environment* const g_pool = ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

// Watches the client's own log lines (level 4) for the whole test.
class HeatMap : public ::testing::Test
{
protected:
    void SetUp() override { m_closesBefore = countLog("[Lumastrel] handle_close!"); }

    static int countLog(const std::string& needle) { return static_cast<int>(LumaTest::LogCapture::count(needle)); }

    // Starts a client for the server; it deletes itself at the end.
    bool start(uint16_t port, const char* session = "S1")
    {
        CHeatMapCgiClient* c = new CHeatMapCgiClient;
        m_handle = reinterpret_cast<intptr_t>(c);
        bool ok = c->start("127.0.0.1", "admin", "secret", port, session,
                           HeatMapDataProc(&Recorder::onHeatMap, &rec), 42);
        if (!ok)
            c->CloseConnect();
        return ok;
    }
    // The object deleted itself (its handle_close ran).
    bool waitDeleted(int ms = 8000)
    {
        return waitUntil([&] { return countLog("[Lumastrel] handle_close!") > m_closesBefore; }, ms);
    }

    LumaTest::LogCapture m_log{Orvane::Infra::logLevelInfo};
    Recorder rec;
    intptr_t m_handle = 0;
    int m_closesBefore = 0;
};

const char* const kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<script>var x;</script>\r\n";

} // namespace

TEST_F(HeatMap, RequestAndDataBlock)
{
    Server s({Reply::of(kHead).then(100, std::string("{\"Info\":{\"Width\":2},\"Length\":4}\r\nAB\0Dtail", 41))});
    ASSERT_TRUE(start(s.port, "77aa"));
    EXPECT_EQ(s.request(0),
              "Get /cgi-bin/RadiometryManager.cgi?action=notifyRadioData&sessionId=77aa HTTP/1.1\r\n"
              "Connection: keep-alive\r\nHost:127.0.0.1\r\nAuthorization: Basic " +
                  base64("admin:secret") + "\r\nUser-Agent:HTMLGET 1.0\r\n\r\n");
    ASSERT_TRUE(waitDeleted());
    std::vector<Event> ev = rec.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].bytes, "200 OK");
    EXPECT_EQ(ev[0].length, 6);
    EXPECT_EQ(ev[0].text, "(null)");
    EXPECT_EQ(ev[0].handle, m_handle);
    EXPECT_EQ(ev[0].user, 42);
    EXPECT_EQ(ev[1].bytes, std::string("AB\0D", 4));
    EXPECT_EQ(ev[1].text, "{\"Info\":{\"Width\":2},\"Length\":4}\n");
    EXPECT_TRUE(s.connections()[0].clientClosed);
}

TEST_F(HeatMap, OkOnlyAfterScriptEnd)
{
    Server s({Reply::of("HTTP/1.1 200 OK\r\n\r\n<html><script>")
                  .then(400, "</script>{\"Length\":4}\r\nwxyz")});
    ASSERT_TRUE(start(s.port));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(rec.count(), 0u);
    ASSERT_TRUE(waitDeleted());
    std::vector<Event> ev = rec.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].bytes, "200 OK");
    // A flat description ends at its first '}' when it parses.
    EXPECT_EQ(ev[1].bytes, "wxyz");
    EXPECT_EQ(ev[1].text, "{\"Length\":4}\n");
}

TEST_F(HeatMap, RefusedDescriptionsEndWithoutData)
{
    const std::string huge = "{\"Pad\":\"" + std::string(1100, 'p') + "\",\"Length\":1}\r\nx}";
    const char* bodies[] = {
        "{\"Length\":\"4\"}\r\nabcd}",         // Length as a string
        "{\"Length\":-1}\r\nabcd}",            // negative
        "{\"Length\":2000000}\r\nabcd}",       // more than the buffer can hold
        "{\"Length\":4.5}\r\nabcd}",           // not an integer
        "{\"Width\":2}\r\nabcd}",              // no Length
    };
    std::vector<std::string> cases(std::begin(bodies), std::end(bodies));
    cases.push_back(huge);
    for (const std::string& body : cases) {
        SCOPED_TRACE(body.substr(0, 40));
        m_closesBefore = countLog("[Lumastrel] handle_close!");
        Recorder local;
        Server s({Reply::of(kHead + body)});
        CHeatMapCgiClient* c = new CHeatMapCgiClient;
        ASSERT_TRUE(c->start("127.0.0.1", "admin", "secret", s.port, "S",
                             HeatMapDataProc(&Recorder::onHeatMap, &local), 0));
        ASSERT_TRUE(waitDeleted());
        std::vector<Event> ev = local.events();
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].bytes, "200 OK");
        ASSERT_TRUE(s.waitFinished(1));
        EXPECT_TRUE(s.connections()[0].clientClosed);
    }
}

TEST_F(HeatMap, WaitsForTheWholeBlock)
{
    // The data arrives in pieces; nothing is delivered before the last one.
    Server s({Reply::of(kHead).then(50, "{\"Length\":10}\r\n0123").then(300, "456789")});
    ASSERT_TRUE(start(s.port));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(rec.count(), 1u);
    ASSERT_TRUE(waitDeleted());
    std::vector<Event> ev = rec.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].bytes, "0123456789");
}

TEST_F(HeatMap, FullBufferEndsTheExchange)
{
    Server s({Reply::of("HTTP/1.1 200 OK\r\n\r\n" + std::string(CHeatMapCgiClient::BUFFER_SIZE + 1000, 'z'))});
    ASSERT_TRUE(start(s.port));
    ASSERT_TRUE(waitDeleted());
    EXPECT_EQ(rec.count(), 0u);
    EXPECT_GE(countLog("[Lumastrel] ReceiveCGIData fail!"), 1);
}

TEST_F(HeatMap, OtherStatusIsReportedOnEveryRead)
{
    Reply r = Reply::of("HTTP/1.1 404 Not Found\r\n\r\n").then(150, "more");
    r.holdMs = 150;
    Server s({r});
    ASSERT_TRUE(start(s.port));
    ASSERT_TRUE(waitDeleted());
    std::vector<Event> ev = rec.events();
    ASSERT_GE(ev.size(), 2u);
    for (const Event& e : ev) {
        EXPECT_EQ(e.bytes, "404");
        EXPECT_EQ(e.length, 3);
    }
}

TEST_F(HeatMap, EndsOfTheExchange)
{
    CHeatMapCgiClient::setTimeouts(300000, 300000);
    {
        // A device that stops sending: "Timeout", then the object goes.
        Reply r;
        Server s({r});
        ASSERT_TRUE(start(s.port));
        ASSERT_TRUE(waitDeleted());
        ASSERT_EQ(rec.events().size(), 1u);
        EXPECT_EQ(rec.events()[0].bytes, "Timeout");
        EXPECT_EQ(rec.events()[0].length, 7);
    }
    CHeatMapCgiClient::setTimeouts(5000000, 30000000);
    {
        // A redirect without a TLS target ends the exchange too.
        m_closesBefore = countLog("[Lumastrel] handle_close!");
        Server s({Reply::of("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/\r\n\r\n")});
        ASSERT_TRUE(start(s.port));
        ASSERT_TRUE(waitDeleted());
        ASSERT_TRUE(s.waitFinished(1));
        EXPECT_TRUE(s.connections()[0].clientClosed);
    }
    {
        // A redirect to TLS sends the request again over TLS.
        TlsContext tls;
        Server secure({Reply::of(std::string(kHead) + "{\"Length\":4}\r\nhiya")}, tls.ctx);
        Server plain({Reply::of("HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:" +
                                std::to_string(secure.port) + "/\r\n\r\n")});
        Recorder local;
        m_closesBefore = countLog("[Lumastrel] handle_close!");
        CHeatMapCgiClient* c = new CHeatMapCgiClient;
        ASSERT_TRUE(c->start("127.0.0.1", "admin", "secret", plain.port, "S2",
                             HeatMapDataProc(&Recorder::onHeatMap, &local), 0));
        const std::string line =
            "Get /cgi-bin/RadiometryManager.cgi?action=notifyRadioData&sessionId=S2 HTTP/1.1\r\n";
        EXPECT_EQ(secure.request(0).substr(0, line.size()), line);
        ASSERT_TRUE(waitDeleted());
        ASSERT_EQ(local.events().size(), 2u);
        EXPECT_EQ(local.events()[1].bytes, "hiya");
    }
    // Refused before or at the connect: false, and the closed object still
    // deletes itself.
    struct Refusal
    {
        const char* host;
        const char* user;
        const char* session;
    } refusals[] = {
        {"127.0.0.1", nullptr, "S"},     // no user name
        {"127.0.0.1", "admin", nullptr}, // no session
        {"not-an-address", "admin", "S"},
        {"255.255.255.255", "admin", "S"}, // the connect fails at once
    };
    for (const Refusal& r : refusals) {
        CHeatMapCgiClient* c = new CHeatMapCgiClient;
        EXPECT_FALSE(c->start(r.host, r.user, "p", 80, r.session, HeatMapDataProc(), 0)) << r.host;
        m_closesBefore = countLog("[Lumastrel] handle_close!");
        c->CloseConnect();
        EXPECT_TRUE(waitDeleted()) << r.host;
    }
}
