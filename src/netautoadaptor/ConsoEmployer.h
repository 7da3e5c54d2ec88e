#ifndef ORVANE_NETAUTOADAPTOR_CONSOEMPLOYER_H
#define ORVANE_NETAUTOADAPTOR_CONSOEMPLOYER_H

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

namespace Orvane {
namespace NetAutoAdaptor {

// Splits a command's arguments into options and their argument texts.
class CParamParser
{
public:
    void reset();
    bool parse(int argc, char** argv);
    // Splits "n:n:..." into at most count unsigned numbers; count becomes
    // the number found. A word that is not a number counts as 0.
    bool getMultiParam(char* text, std::uint32_t* values, std::uint32_t& count);

    std::map<std::string, std::string>& params() { return m_params; }

private:
    std::map<std::string, std::string> m_params;
    std::string m_lastOption;
    std::stringstream m_stream;
};

// Registers "naastat" with the host's console and carries it out.
class CConsoEmployer
{
public:
    // Null once destroyed at unload.
    static CConsoEmployer* instance();

    CConsoEmployer();
    virtual bool registerCmd();
    virtual bool unregisterCmd();
    virtual ~CConsoEmployer();

    // The command handler (argument count, vector) -> 0, or -1 without options.
    int onCommand(int argc, char** argv);

private:
    bool dispatch(const std::string& option, std::string argument);
    bool doBufferStrategy(std::string& argument);
    bool doDump(std::string& argument);
    bool doLog(std::string& argument);
    bool doAlgorithm(std::string& argument);
    bool doConfig(std::string& argument);
    void printHelp();

    std::string m_name;
    std::string m_help;
    CParamParser m_parser;
};

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
