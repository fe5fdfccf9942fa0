#ifndef VORN_UTILS_TYPEINFO_HPP
#define VORN_UTILS_TYPEINFO_HPP

#include <string>
#include <typeinfo>

namespace vorn {

    // The readable name of a run-time type ("vorn::SystemException"); the raw
    // name when the demangler cannot read it.
    std::string prettyName(std::type_info const & type);

}

#endif
