/*
 * Tests the naastat console command from typed words to their effect on policies, options and the
 * log mask. A fake console component catches the handler that CConsoEmployer registers, and run()
 * calls it the way a shell would call main(). The handler parses the words into options and
 * applies them to the policy named by channel and stream, so the tests look at the policy's state
 * or at the captured log. A malformed argument mostly shows as an unchanged setting, since the
 * command still returns 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/ComponentHelper.h"
#include "netautoadaptor/ConsoEmployer.h"
#include "netautoadaptor/Console.h"
#include "netautoadaptor/NAAManagerImp.h"
#include "netautoadaptor/NAAPolicyImp.h"
#include "support/NaaTestSupport.h"

using namespace Orvane;
using namespace Orvane::NetAutoAdaptor;
using NaaTest::identity;
using NaaTest::LogCapture;

namespace {

// Console that keeps the registered handler so the test can type commands.
struct ConsoleState
{
    Manager::IConsole::Proc proc;
    std::string name, help;
    int unregisters = 0;
    // Held outside FakeConsole, since the factory hands out a new console on each create() and the
    // handler has to outlast it.
    static ConsoleState& get()
    {
        static ConsoleState s;
        return s;
    }
};

class FakeConsole : public Manager::IConsole
{
public:
    void destroy() override { delete this; }
    Infra::CVersion getVersion() override { return Infra::CVersion(); }
    bool registerCmd(const Proc& proc, const std::string& name, const std::string& help) override
    {
        ConsoleState::get().proc = proc;
        ConsoleState::get().name = name;
        ConsoleState::get().help = help;
        return true;
    }
    bool unregisterCmd(const std::string&) override
    {
        ++ConsoleState::get().unregisters;
        return true;
    }
};

struct ConsoleFactory : Manager::IConsole::IFactory
{
    Component::ClassID getClassID() const override { return "Local"; }
    Manager::IConsole* create() override { return new FakeConsole; }
};

// Takes the words by value because argv needs writable characters: the parser changes arguments in
// place. The closing null pointer follows main()'s convention and isn't counted.
int run(std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return ConsoleState::get().proc(int(words.size()), argv.data());
}

class NaastatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The factory has to be in place before registerCmd(), which gets its console through it.
        Component::Detail::CComponentHelper::registerFactory("Console", &factory);
        ASSERT_TRUE(CConsoEmployer::instance()->registerCmd());
        ASSERT_EQ("naastat", ConsoleState::get().name);
        ASSERT_EQ("naastat -h", ConsoleState::get().help);
        policy = INAAPolicy::create(identity(1, 0));
        other = INAAPolicy::create(identity(2, 1));
    }
    void TearDown() override
    {
        // Unregistering comes first, while the console factory is still there. The log mask is
        // reset because the -log option changes it for the whole process.
        EXPECT_TRUE(CConsoEmployer::instance()->unregisterCmd());
        Component::Detail::CComponentHelper::unregisterFactory("Console", &factory);
        setLogMask(0x11);
    }
    CNAAPolicyImp* imp() { return static_cast<CNAAPolicyImp*>(policy.get()); }

    ConsoleFactory factory;
    NAAPolicyPtr policy;
    NAAPolicyPtr other;
};

TEST_F(NaastatTest, BufferStrategyTable)
{
    // The rows share one policy, so their order matters: "1:0" has too few numbers and "1:0:1:3"
    // too many, and both leave the 2 set by the first row. The sign in "+1" makes it no number, so
    // it counts as 0.
    struct Case
    {
        const char* arg;
        int strategy;
        bool parserComplains;
    } cases[] = {
        {"1:0:2", 2, false}, {"1:0", 2, false}, {"1:0:1:3", 2, true}, {"1:0:1", 1, false},
        {"1:0:x", 0, false},  // not a number: counts as 0
        {"1:0:+1", 0, false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(0, run({"naastat", "-bs", c.arg}));
        EXPECT_EQ(c.strategy, imp()->state().bufferStrategy) << c.arg;
        EXPECT_EQ(c.parserComplains, LogCapture::contains("param str:1 0 1 3, count:3")) << c.arg;
    }
}

TEST_F(NaastatTest, OptionsRunInTextOrder)
{
    LogCapture log;
    EXPECT_EQ(0, run({"naastat", "-v", "-bs", "1:0:2"}));
    std::string text = LogCapture::text();
    EXPECT_EQ(2, imp()->state().bufferStrategy);
    EXPECT_NE(std::string::npos, text.find("BufferStrtegy:2"));
    // -v was typed first, yet -bs runs first because it sorts before it.
    EXPECT_LT(text.find("BufferStrtegy:2"), text.find("Version:Unknown, Date:Jan 13 2017"));
    EXPECT_EQ(-1, run({"naastat"}));
    EXPECT_EQ(-1, run({"naastat", "-", "5"}));
}

TEST_F(NaastatTest, DumpAlgorithmConfigAndLog)
{
    LogCapture log;
    EXPECT_EQ(0, run({"naastat", "-dump"}));
    // Without an argument each living policy is dumped, here at least the two of the fixture;
    // "2:1" narrows it to one, and an unknown pair prints nothing.
    EXPECT_GE(LogCapture::count("Buffer Queue Details"), 2u);
    LogCapture::clear();
    EXPECT_EQ(0, run({"naastat", "-dump", "2:1"}));
    EXPECT_EQ(1u, LogCapture::count("Buffer Queue Details"));
    EXPECT_TRUE(LogCapture::contains("UI[2:1:0]"));
    LogCapture::clear();
    EXPECT_EQ(0, run({"naastat", "-dump", "7:7"}));
    EXPECT_EQ(0u, LogCapture::count("Buffer Queue Details"));

    // The fields are channel, stream, algorithm, enable and an optional parameter; left out, the
    // parameter counts as 0, which algorithm 32 doesn't accept.
    EXPECT_EQ(0, run({"naastat", "-alg", "1:0:32:1"}));  // parameter 0: refused by the options
    EXPECT_TRUE(LogCapture::contains("ALG_LGOP_REFI Param error, arg:0."));
    EXPECT_EQ(0, run({"naastat", "-alg", "1:0:32:1:4"}));
    EXPECT_EQ(0, run({"naastat", "-alg", "1:0:32"}));  // too few: nothing
    LogCapture::clear();
    policy->dump(0);
    EXPECT_TRUE(LogCapture::contains(", 0:2:10:4:3:50"));

    // Two numbers pick the policy and six fill its config: the second of those, 9000, becomes
    // maxQueueDelay and the fourth, 3000, the threshold.
    EXPECT_EQ(0, run({"naastat", "-conf", "1:0:256:9000:0:3000:1000:20000"}));
    NAAConfig c;
    policy->getConfig(&c);
    EXPECT_EQ(9000, c.maxQueueDelay);
    EXPECT_EQ(3000, c.threshold);
    EXPECT_EQ(0, run({"naastat", "-conf", "1:0:256:9000"}));  // not 8 numbers
    policy->getConfig(&c);
    EXPECT_EQ(9000, c.maxQueueDelay);

    LogCapture::clear();
    EXPECT_EQ(0, run({"naastat", "-log", "17"}));
    EXPECT_EQ(0x11u, getLogMask());
    EXPECT_TRUE(LogCapture::contains("level:0x11"));
    // The argument is decimal: 65540 is 65536 + 4, or 0x10004.
    EXPECT_EQ(0, run({"naastat", "-log", "65540"}));
    EXPECT_EQ(0x10004u, getLogMask());
    EXPECT_EQ(0, run({"naastat", "-log"}));  // empty argument: unchanged
    EXPECT_EQ(0x10004u, getLogMask());
}

TEST_F(NaastatTest, HelpBoxForUnknownOptions)
{
    LogCapture log;
    EXPECT_EQ(0, run({"naastat", "-x"}));
    const char* lines[] = {
        "+++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++\n",
        "+  usage: naastat OPTION1 [ARG1] [OPTION2] [ARG2]               +\n",
        "+ -bs n:n:n      #set buffer strategy to server                 +\n",
        "+  #n:n:n stand for channel:stream:bufferStrategy               +\n",
        "+  #bufferStrategy 0-default 1-fluency 2-realtime               +\n",
        "+ -alg n:n:n:n[:n] #set algorithm to channel:stream             +\n",
        "+  #n:n:n:n:n stand for channel:stream:alg:enable:param         +\n",
        "+ -conf n:n:n:n:n:n:n:n #set config to channel:stream           +\n",
        "+  #n:n:n:n:n:n:n:n stand for channel:stream:$NAAConfig$        +\n",
        "+ -dump n:n      #print NAAPolicy details of channel:stream     +\n",
        "+ -log n         #set log level, see @NetAutoAdaptor::LogLevel  +\n",
        "+ -v             #print svn version and compiling time          +\n",
        "+ -h             #print a help synopsis                         +\n",
    };
    for (const char* line : lines)
        EXPECT_TRUE(LogCapture::contains(line)) << line;
    // The border line is printed both above and below the text.
    EXPECT_EQ(2u, LogCapture::count(lines[0]));
}

TEST(ParamParserTest, ParseAndSplit)
{
    CParamParser p;
    std::vector<std::string> words = {"naastat", "-bs", "1:2", "-bs", "3:4", "-5", "-dump", "-", "x"};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    p.reset();
    // A repeated option keeps its last argument. "-5" and a lone "-" are not options, so two
    // entries remain, and -dump takes the "x" that follows the dash.
    ASSERT_TRUE(p.parse(int(argv.size()), argv.data()));
    EXPECT_EQ(2u, p.params().size());
    EXPECT_EQ("3:4", p.params()["-bs"]);
    EXPECT_EQ("x", p.params()["-dump"]);

    char text[] = "7:abc:9";
    std::uint32_t values[4] = {1, 1, 1, 1};
    std::uint32_t count = 4;
    // count goes in as the room in values and comes back as the numbers found. The whole array is
    // cleared first, so the unused fourth entry turns from 1 to 0, and the colons in text become
    // spaces.
    ASSERT_TRUE(p.getMultiParam(text, values, count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(7u, values[0]);
    EXPECT_EQ(0u, values[1]);
    EXPECT_EQ(9u, values[2]);
    EXPECT_EQ(0u, values[3]);
    EXPECT_STREQ("7 abc 9", text);
    char empty[] = "";
    count = 2;
    EXPECT_TRUE(p.getMultiParam(empty, values, count));
    EXPECT_EQ(0u, count);
    // Too large for 32 bits, so it counts as 0 instead of being cut to its low bits.
    char huge[] = "99999999999";
    count = 1;
    EXPECT_TRUE(p.getMultiParam(huge, values, count));
    EXPECT_EQ(0u, values[0]);
}

} // namespace
