// lurkit: joins the two groups of LURKIT_GROUP_PREFIX (.1 and .2) on port 22344 and
// appends a record of every datagram, read as one Ethernet frame, to "<group>.txt" in
// the working directory. No arguments, no configuration.
//
// Every fatal error is the line "<type>: <what>" on standard error and exit status 1.

#include "Examples/Lurkit/Config.hpp"
#include "Examples/Lurkit/Monitor.hpp"

#include "Utils/TypeInfo.hpp"

#include <exception>
#include <iostream>
#include <typeinfo>

int main(int, char **)
{
    try {
        lurkit::runMonitor(lurkit::defaultConfig());
    } catch (std::exception const & e) {
        std::cerr << vorn::prettyName(typeid(e)) << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
