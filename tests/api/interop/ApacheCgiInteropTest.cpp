// CCGClient against a private Apache instance on loopback (the checked-in
// config in apache/, with mod_auth_basic, mod_auth_digest and mod_cgi):
// Basic and Digest retries are accepted (mod_auth_digest checks the uri
// against the request line and the response), a chunked answer reaches the
// callback as its body, and uploads are recorded byte for byte by a CGI.
#include "api/CGClient.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <openssl/sha.h>

#include <fstream>
#include <sstream>

#include "support/HttpTestPeer.h"
#include "support/CommonTestSupport.h"

using namespace HttpPeer;

namespace {

::testing::Environment* const g_pool = ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

const char* const kApache = "/usr/sbin/apache2";
const char* const kModules = "/usr/lib/apache2/modules";
const std::string kFixtures = std::string(LUMA_SOURCE_DIR) + "/tests/api/interop/apache";

// A file that can't be opened gives an empty string and no error, so the start-up failure path can
// print error.log even if Apache never wrote one.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is destroyed at the end of its statement, so the text is flushed and the
// file closed before the mode is set. The chmod makes the mode exact whatever the umask is.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// The search goes on behind the inserted text, so a replacement that contains the placeholder is
// not expanded again and the loop ends. An empty replacement just removes the placeholder; from
// itself must not be empty.
void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
}

// Only tests whether something listens on the loopback port: it connects and closes without
// sending a request.
bool accepts(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// One Apache for the whole suite, started in the foreground as a child.
class Apache : public ::testing::Test
{
protected:
    // GoogleTest runs this once before the first test of the suite. An early return leaves s_pid
    // at -1, which SetUp then turns into a result for each test.
    static void SetUpTestSuite()
    {
        if (::access(kApache, X_OK) != 0)
            return;
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/luma-apache-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr)
            return;
        // mkdtemp creates the directory for its owner alone. The wider mode set next lets Apache's
        // unprivileged workers reach the scripts and pages inside.
        s_root = tmpl;
        ::chmod(s_root.c_str(), 0755);
        for (const char* d : {"/cgi-bin", "/htdocs", "/records"})
            ::mkdir((s_root + d).c_str(), 0755);
        // The CGIs run as the unprivileged user when the test runs as root.
        ::chmod((s_root + "/records").c_str(), 0777);
        // The scripts are written with mode 0755, so they are executable whatever mode the
        // checked-in files have.
        for (const char* cgi : {"echo.cgi", "record.cgi", "stream.cgi"})
            writeFile(s_root + "/cgi-bin/" + cgi, readFile(kFixtures + "/cgi-bin/" + cgi), 0755);

        unsigned char sha[SHA_DIGEST_LENGTH];
        // The {SHA} form of htpasswd is the base64 text of the 20 raw digest bytes, not of their
        // hex form. The 6 is the length of "secret" without its terminator.
        SHA1(reinterpret_cast<const unsigned char*>("secret"), 6, sha);
        writeFile(s_root + "/htpasswd",
                  "admin:{SHA}" + base64(std::string(reinterpret_cast<char*>(sha), sizeof sha)) + "\n");
        // The hash covers user, realm and password joined by colons. The realm is therefore part
        // of the secret: changing it in one place only would make every Digest login fail.
        writeFile(s_root + "/htdigest",
                  "admin:lumastrel:" + md5Hex("admin:lumastrel:secret") + "\n");

        s_port = freePort();
        std::string conf = readFile(kFixtures + "/httpd.conf.in");
        replaceAll(conf, "@ROOT@", s_root);
        replaceAll(conf, "@PORT@", std::to_string(s_port));
        replaceAll(conf, "@MODULES@", kModules);
        // Only a server started as root can switch to another user, so the directives are left out
        // otherwise.
        replaceAll(conf, "@USER@", ::geteuid() == 0 ? "User nobody\nGroup nogroup" : "");
        writeFile(s_root + "/httpd.conf", conf);

        // Built before the fork, so the child has nothing to allocate between fork and exec. If
        // exec fails, _exit ends the child without running the test runner's exit handlers.
        const std::string confPath = s_root + "/httpd.conf";
        s_pid = ::fork();
        if (s_pid == 0) {
            // Apache signals its whole process group when it stops: give it
            // its own, away from the test runner's.
            ::setsid();
            ::execl(kApache, kApache, "-f", confPath.c_str(), "-DFOREGROUND",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The fork returns long before Apache listens, so the port is polled for up to 10 seconds.
        // On failure stop() puts s_pid back to -1, and SetUp fails each test instead of letting it
        // run against nothing.
        if (!waitUntil([] { return accepts(s_port); }, 10000)) {
            std::fprintf(stderr, "apache did not start:\n%s\n", readFile(s_root + "/error.log").c_str());
            stop();
        }
    }

    static void TearDownTestSuite()
    {
        // Apache has to be gone before its directory is removed, since it still writes logs there.
        // The check for an empty root keeps rm from running when no directory was made.
        stop();
        if (!s_root.empty())
            std::system(("rm -rf " + s_root).c_str());
        s_root.clear();
    }

    // Can be called twice, after a failed start and again at the end of the suite. The test for a
    // positive pid also matters because kill with -1 would signal every process it may reach.
    // waitpid blocks until the server has ended.
    static void stop()
    {
        if (s_pid > 0) {
            ::kill(s_pid, SIGTERM);
            ::waitpid(s_pid, nullptr, 0);
            s_pid = -1;
        }
    }

    void SetUp() override
    {
        // Two different situations are told apart: a machine without Apache, and an Apache that is
        // installed but did not come up.
        if (::access(kApache, X_OK) != 0)
            LUMA_PEER_MISSING("apache2 is not installed (scripts/test.sh installs it)");
        ASSERT_GT(s_pid, 0) << "apache2 did not start";
    }

    // The bodies the record CGI stored since the last call.
    static std::vector<std::string> takeRecords()
    {
        std::vector<std::string> out;
        std::string dir = s_root + "/records";
        DIR* d = ::opendir(dir.c_str());
        // If the directory can't be opened, the loop ends at once and the result is empty.
        while (struct dirent* e = d != nullptr ? ::readdir(d) : nullptr) {
            std::string name = e->d_name;
            if (name[0] == '.')
                continue;
            // Only files named "body." and something are returned, but every entry not starting
            // with a dot is deleted, so the next call sees new files only. readdir promises no
            // order.
            if (name.compare(0, 5, "body.") == 0)
                out.push_back(readFile(dir + "/" + name));
            ::unlink((dir + "/" + name).c_str());
        }
        if (d != nullptr)
            ::closedir(d);
        return out;
    }

    struct Run
    {
        CCGClient* c = new CCGClient;
        Recorder rec;
        CGIDataProc proc() { return CGIDataProc(&Recorder::onCgi, &rec); }
        // The destructor body runs before the members are destroyed, so the client is closed while
        // the recorder its callback points to still exists.
        ~Run() { c->Close(); }
        // Gives the first status that is neither 200 nor 1, or -100 if there is none. Events 200,
        // 200, 1 give -100, while 200, 2 gives 2; so the tests read -100 as "no failure reported".
        int finalStatus()
        {
            for (const Event& e : rec.events())
                if (e.status != 200 && e.status != 1)
                    return e.status;
            return -100;
        }
    };

    static std::string s_root;
    static uint16_t s_port;
    static pid_t s_pid;
};

std::string Apache::s_root;
uint16_t Apache::s_port = 0;
pid_t Apache::s_pid = -1;

// Builds the exact bytes expected in the record for one uploaded file. The comparison is byte for
// byte, so each CRLF counts, including the empty line between the part's headers and the body.
std::string multipart(const std::string& file, const std::string& field, const std::string& type,
                      const std::string& body)
{
    return "--ZnGpDtePMx0KrHh_G0X99Yef9r8JZsRJSXC\r\nContent-Disposition: form-data; name=\"" +
           field + "\"; filename=\"" + file + "\"\r\nContent-Type: " + type + "\r\n\r\n" + body +
           "\r\n--ZnGpDtePMx0KrHh_G0X99Yef9r8JZsRJSXC\r\n";
}

} // namespace

// Behind Basic and behind Digest (mod_auth_digest compares the uri with the
// request line and checks the response): accepted with the right password,
// refused again (status 2) with a wrong one.
TEST_F(Apache, AuthenticatedRetriesAreAccepted)
{
    for (const char* scheme : {"Basic", "Digest"}) {
        SCOPED_TRACE(scheme);
        std::string dir = scheme[0] == 'B' ? "basic/" : "digest/";
        {
            // Each request has a block of its own, so its client is closed before the next one
            // starts.
            Run r;
            ASSERT_TRUE(r.c->startCgiRequest("127.0.0.1", s_port, "admin", "secret",
                                             (dir + "echo.cgi?channel=1").c_str(), r.proc(), 0));
            ASSERT_TRUE(r.rec.waitEnd());
            EXPECT_EQ(r.finalStatus(), -100);
            EXPECT_EQ(r.rec.body(), std::string("method=GET\nquery=channel=1\nuser=admin\nauth=") + scheme + "\n");
        }
        {
            Run r;
            // The expected answer has an empty query and the method GET: the "abc" argument shows
            // up in neither.
            ASSERT_TRUE(r.c->startHttpRequest("127.0.0.1", s_port, "admin", "secret",
                                              (dir + "echo.cgi").c_str(), "abc", r.proc(), 0));
            ASSERT_TRUE(r.rec.waitEnd());
            EXPECT_EQ(r.rec.body(), std::string("method=GET\nquery=\nuser=admin\nauth=") + scheme + "\n");
        }
        {
            Run r;
            ASSERT_TRUE(r.c->startCgiRequest("127.0.0.1", s_port, "admin", "wrong", (dir + "echo.cgi").c_str(),
                                             r.proc(), 0));
            ASSERT_TRUE(r.rec.waitEnd());
            EXPECT_EQ(r.finalStatus(), 2);
        }
    }
    // The log belongs to the whole suite, so a mismatch from an earlier request would be found
    // here too.
    EXPECT_EQ(readFile(s_root + "/error.log").find("uri mismatch"), std::string::npos);
}

// The Basic retry is HTTP/1.1 and the script gives no length, so Apache
// answers chunked: the callback gets the body, and the lengths add up to it.
TEST_F(Apache, ChunkedAnswerIsDecoded)
{
    std::string expected;
    for (int i = 1; i <= 5; ++i)
        expected += "part " + std::to_string(i) + " of the streamed answer\n";
    // Has to match what stream.cgi prints: five lines of 30 bytes, then 70000 zeros and a newline,
    // 70151 bytes in all.
    expected += std::string(70000, '0') + "\n";
    Run r;
    ASSERT_TRUE(r.c->startCgiRequest("127.0.0.1", s_port, "admin", "secret", "basic/stream.cgi",
                                     r.proc(), 0));
    ASSERT_TRUE(r.rec.waitEnd());
    EXPECT_EQ(r.finalStatus(), -100);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 70 kB of text.
    EXPECT_TRUE(r.rec.body() == expected) << r.rec.body().size() << " bytes";
    int total = 0;
    std::vector<Event> ev = r.rec.events();
    // The length of an event is that of its own piece, not a running total, so the sum must equal
    // the body.
    for (const Event& e : ev)
        total += e.length;
    EXPECT_EQ(total, static_cast<int>(expected.size()));
    // More than one event shows that the body came in pieces. The last one must report a progress
    // of exactly 1.0 although the answer announced no length.
    EXPECT_GT(ev.size(), 1u);
    EXPECT_DOUBLE_EQ(ev.back().progress, 1.0);
}

TEST_F(Apache, UploadsAreRecordedByteForByte)
{
    // Drops what earlier requests may have left, because each round below expects exactly one
    // record.
    takeRecords();
    std::string body;
    // 7 and 256 have no common factor, so every 256 steps run through all byte values, zero, CR
    // and LF included; i = 37 gives 259 & 0xFF = 3. The zeros are why the size is passed
    // separately.
    for (int i = 0; i < 3000; ++i)
        body += static_cast<char>((i * 7) & 0xFF);
    body += "\r\n--ZnGpDtePMx0KrHh_G0X99Yef9r8JZsRJSX";  // boundary-like text inside the body
    for (const char* path : {"cgi-bin/record.cgi", "basic/record.cgi", "digest/record.cgi"}) {
        SCOPED_TRACE(path);
        Run r;
        ASSERT_TRUE(r.c->startPostRequest("127.0.0.1", s_port, "admin", "secret", path,
                                          "settings.backup",
                                          reinterpret_cast<const unsigned char*>(body.data()),
                                          static_cast<unsigned>(body.size()), "sess", r.proc(), 0));
        ASSERT_TRUE(r.rec.waitEnd());
        std::string expected = multipart("settings.backup", "imp_import", "application/octet-stream", body);
        EXPECT_EQ(r.rec.body(), "recorded " + std::to_string(expected.size()));
        std::vector<std::string> records = takeRecords();
        // Behind basic/ and digest/ the client has to retry with credentials, yet a single record
        // is allowed: a refused first attempt must not reach the script.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(records[0] == expected) << "recorded " << records[0].size() << " bytes";
    }
}
