/*
 * Puts a text command for tuning and inspecting the NAA manager on the console. registerCmd binds
 * onCommand to the command name; each call resets the parser, splits the words into a map of
 * options and arguments, and hands the pairs one by one to dispatch. The handlers break
 * colon-separated arguments into numbers with the same parser and pass them to CNAAManagerImp.
 * Parser state is a member shared by successive commands and has no lock, so commands must not
 * overlap.
 */
#include "netautoadaptor/ConsoEmployer.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <limits>

#include "component/ComponentHelper.h"
#include "netautoadaptor/Console.h"
#include "netautoadaptor/NAALog.h"
#include "netautoadaptor/NAAManagerImp.h"

namespace Orvane {
namespace NetAutoAdaptor {

namespace {
// A plain unsigned decimal that fits 32 bits; anything else counts as 0.
std::uint32_t strictNumber(const std::string& word)
{
    // Ten digits are enough for 4294967295, and the largest ten-digit number is far below the
    // 64-bit limit, so the sum cannot overflow. Leading zeros count towards the ten.
    if (word.empty() || word.size() > 10)
        return 0;
    std::uint64_t value = 0;
    for (char c : word) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return 0;
        value = value * 10 + std::uint64_t(c - '0');
    }
    // 4294967295 is accepted and 4294967296 becomes 0. Callers cannot tell a rejected word from a
    // real 0.
    return value > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(value);
}

std::atomic<bool> s_employerGone(false);

// The flag is set in the destructor body, which runs before the employer member is destroyed, so
// from then on instance() returns null instead of a dying object.
struct EmployerHolder
{
    CConsoEmployer employer;
    ~EmployerHolder() { s_employerGone.store(true); }
};

const char* const kHelp[] = {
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
    "+++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++\n",
};
} // namespace

void CParamParser::reset()
{
    m_params.clear();
    m_lastOption.clear();
    // This resets only the stream's error flags; its text is replaced in getMultiParam.
    m_stream.clear();
}

bool CParamParser::parse(int argc, char** argv)
{
    bool sawOption = false;
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        const char* arg = argv[i];
        std::size_t len = std::strlen(arg);
        // A dash followed by a digit is an argument, not an option, so "-log -5" stores "-5" under
        // "-log". The option gets its map entry at once, so one without an argument is still
        // dispatched, with an empty string.
        if (arg[0] == '-' && len >= 2 && !std::isdigit(static_cast<unsigned char>(arg[1]))) {
            m_lastOption = arg;
            m_params[m_lastOption];
            sawOption = true;
            continue;
        }
        if (len == 1 && arg[0] == '-')
            continue;
        // Only the first word after an option is kept: taking it clears m_lastOption, and further
        // words, like a command name ahead of the first option, are dropped.
        std::map<std::string, std::string>::iterator it = m_params.find(m_lastOption);
        if (!m_lastOption.empty() && it != m_params.end()) {
            it->second = arg;
            m_lastOption.clear();
        }
    }
    return sawOption;
}

// Splits text in place, so it must be writable and NUL-terminated. count goes in as the number of
// slots in values and comes out as the number of words found; unused slots are set to 0. "0:1:2"
// with 3 slots gives 0, 1, 2, while "1::2" gives only two words, since neighbouring colons merge
// as blanks. Too many words return false and leave values and count unchanged.
bool CParamParser::getMultiParam(char* text, std::uint32_t* values, std::uint32_t& count)
{
    for (char* p = text; *p; ++p)
        if (*p == ':')
            *p = ' ';
    // The previous read ran into the end of the text, and str() does not lift the flags that left
    // behind; without this the extraction would fail at once.
    m_stream.clear();
    m_stream.str(text);
    std::string word;
    std::uint32_t n = 0;
    std::string words[64];
    while (m_stream >> word) {
        if (n >= count || n >= 64) {
            NAA_LOG(2, "obj:%p param str:%s, count:%u\n", (const void*)this, text, count);
            m_stream.clear();
            return false;
        }
        words[n++] = word;
    }
    m_stream.clear();
    for (std::uint32_t i = 0; i < count; ++i)
        values[i] = i < n ? strictNumber(words[i]) : 0;
    count = n;
    return true;
}

CConsoEmployer* CConsoEmployer::instance()
{
    if (s_employerGone.load())
        return nullptr;
    static EmployerHolder holder;
    return &holder.employer;
}

CConsoEmployer::CConsoEmployer() : m_name("naastat"), m_help("naastat -h") {}

CConsoEmployer::~CConsoEmployer() {}

bool CConsoEmployer::registerCmd()
{
    Component::TComPtr<Manager::IConsole> console = Component::getComponentInstance<Manager::IConsole>("Console");
    if (!console) {
        // No console component is part of this library: its absence is the
        // normal case, so it is no error line.
        NAA_LOG(Infra::logLevelDebug, "obj:%p getComponentInstance<Manager::IConsole> failed.\n", (const void*)this);
        return false;
    }
    // The delegate holds this object's address, so the object has to outlive the registration.
    // unregisterCmd removes it by the same name.
    return console->registerCmd(Manager::IConsole::Proc(&CConsoEmployer::onCommand, this), m_name, m_help);
}

bool CConsoEmployer::unregisterCmd()
{
    Component::TComPtr<Manager::IConsole> console = Component::getComponentInstance<Manager::IConsole>("Console");
    if (!console) {
        NAA_LOG(Infra::logLevelDebug, "obj:%p getComponentInstance<Manager::IConsole> failed.\n", (const void*)this);
        return false;
    }
    return console->unregisterCmd(m_name);
}

int CConsoEmployer::onCommand(int argc, char** argv)
{
    m_parser.reset();
    if (!m_parser.parse(argc, argv))
        return -1;
    std::map<std::string, std::string>& params = m_parser.params();
    // Options run in the map's key order, not as typed: "-v -bs 0:0:1" handles -bs first. Both
    // strings are copied out because the erase destroys the entry. Handler results are dropped, so
    // the command returns 0 once at least one option was seen.
    while (!params.empty()) {
        std::string option = params.begin()->first;
        std::string argument = params.begin()->second;
        params.erase(params.begin());
        dispatch(option, argument);
    }
    return 0;
}

// The argument is taken by value because the handlers let getMultiParam overwrite its colons.
// Unknown options end in the help text, as -h does.
bool CConsoEmployer::dispatch(const std::string& option, std::string argument)
{
    if (option == "-bs")
        return doBufferStrategy(argument);
    if (option == "-dump")
        return doDump(argument);
    if (option == "-log")
        return doLog(argument);
    if (option == "-alg")
        return doAlgorithm(argument);
    if (option == "-conf")
        return doConfig(argument);
    if (option == "-v") {
        NAA_LOG(4, "Version:%s, Date:%s\n", "Unknown", "Jan 13 2017");
        return true;
    }
    printHelp();
    return true;
}

void CConsoEmployer::printHelp()
{
    for (const char* line : kHelp)
        NAA_LOG(4, "%s", line);
}

bool CConsoEmployer::doBufferStrategy(std::string& argument)
{
    if (argument.empty())
        return false;
    std::uint32_t values[3] = {0, 0, 0};
    std::uint32_t count = 3;
    // Exactly three words are required, but a word that is no number still counts and is passed on
    // as 0.
    if (!m_parser.getMultiParam(&argument[0], values, count) || count != 3)
        return false;
    CNAAManagerImp* manager = CNAAManagerImp::instance();
    if (manager)
        manager->setBufferStrategy(int(values[0]), int(values[1]), int(values[2]));
    return manager != nullptr;
}

bool CConsoEmployer::doDump(std::string& argument)
{
    CNAAManagerImp* manager = CNAAManagerImp::instance();
    if (manager == nullptr)
        return true;
    std::uint32_t values[2] = {0, 0};
    std::uint32_t count = 2;
    // Anything but two words, such as "3" or no argument at all, falls back to dumping everything.
    if (!argument.empty() && m_parser.getMultiParam(&argument[0], values, count) && count == 2)
        manager->dump(int(values[0]), int(values[1]));
    else
        manager->dumpAll();
    return true;
}

bool CConsoEmployer::doLog(std::string& argument)
{
    if (argument.empty())
        return false;
    // The whole argument must be one number; "3:1" gives mask 0. Without a manager the mask is set
    // directly, so the option works either way.
    std::uint32_t mask = strictNumber(argument);
    if (CNAAManagerImp* manager = CNAAManagerImp::instance())
        manager->setLogLevel(mask);
    else
        setLogMask(mask);
    return true;
}

bool CConsoEmployer::doAlgorithm(std::string& argument)
{
    if (argument.empty())
        return false;
    std::uint32_t values[5] = {0, 0, 0, 0, 0};
    std::uint32_t count = 5;
    // The fifth word is optional: "0:1:2:1" yields count 4, and values[4] is passed as the 0 that
    // getMultiParam filled in.
    if (!m_parser.getMultiParam(&argument[0], values, count) || count < 4)
        return false;
    CNAAManagerImp* manager = CNAAManagerImp::instance();
    if (manager)
        manager->setAlgorithm(int(values[0]), int(values[1]), int(values[2]), int(values[3]), values[4]);
    return manager != nullptr;
}

bool CConsoEmployer::doConfig(std::string& argument)
{
    if (argument.empty())
        return false;
    std::uint32_t values[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::uint32_t count = 8;
    if (!m_parser.getMultiParam(&argument[0], values, count) || count != 8)
        return false;
    NAAConfig config = NAAConfig();
    // The first two words select channel and stream; the other six fill the fields in the order
    // typed. Minus signs are not accepted as numbers, so "-1" arrives as 0.
    config.flags = values[2];
    config.maxQueueDelay = std::int32_t(values[3]);
    config.maxDataLength = std::int32_t(values[4]);
    config.threshold = std::int32_t(values[5]);
    config.statSlot = std::int32_t(values[6]);
    config.resumeSlot = std::int32_t(values[7]);
    CNAAManagerImp* manager = CNAAManagerImp::instance();
    if (manager)
        manager->config(int(values[0]), int(values[1]), config);
    return manager != nullptr;
}

} // namespace NetAutoAdaptor
} // namespace Orvane
