#ifndef ORVANE_NETAUTOADAPTOR_CONSOLE_H
#define ORVANE_NETAUTOADAPTOR_CONSOLE_H

// The host's console component, registered under "Console" (class "Local")
// by a process that has one; not part of this library. Only the operations
// the adaptation uses are declared.

#include <string>

#include "component/Unknown.h"
#include "infra/Function.h"

namespace Orvane {
namespace Manager {

class IConsole : public Component::IUnknown
{
public:
    class IFactory : public Component::IFactoryUnknown
    {
    public:
        virtual IConsole* create() = 0;
    };

    // (argument count, argument vector) -> result of the command.
    typedef Infra::TFunction2<int, int, char**> Proc;

    virtual bool registerCmd(const Proc& proc, const std::string& name, const std::string& help) = 0;
    virtual bool unregisterCmd(const std::string& name) = 0;
};

} // namespace Manager
} // namespace Orvane

#endif
