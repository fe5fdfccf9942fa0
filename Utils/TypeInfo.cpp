#include "Utils/TypeInfo.hpp"

#include <cstdlib>
#include <libiberty/demangle.h>

std::string vorn::prettyName(std::type_info const & type)
{
    char const * mangled = type.name();
    // DMGL_TYPES: a bare type name is demangled too, not only function symbols.
    char * demangled = cplus_demangle(mangled, DMGL_AUTO | DMGL_TYPES);
    if (! demangled)
        return mangled;
    std::string name(demangled);
    std::free(demangled);
    return name;
}
