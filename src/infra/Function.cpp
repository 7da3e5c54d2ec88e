/*
 * Logs a call through an unusable delegate at error level, with "(null)" standing in for a missing
 * type name.
 */
#include "infra/Function.h"

#include "infra/Log.h"

namespace Orvane {
namespace Infra {
namespace Detail {

void printInvalidFunction(std::uint32_t kind, const char* typeName)
{
    errorf("FUNCTION_FUNCTION::operator() invalid function type : %u, typeid : %s\n", kind,
           typeName ? typeName : "(null)");
}

} // namespace Detail
} // namespace Infra
} // namespace Orvane
