#include "infra/Function.h"

#include <cstdio>

namespace Orvane {
namespace Infra {
namespace Detail {

void printInvalidFunction(std::uint32_t kind, const char* typeName)
{
    std::printf("FUNCTION_FUNCTION::operator() invalid function type : %u, typeid : %s\n", kind,
                typeName ? typeName : "(null)");
}

} // namespace Detail
} // namespace Infra
} // namespace Orvane
