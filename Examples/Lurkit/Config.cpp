#include "Examples/Lurkit/Config.hpp"

#ifndef LURKIT_GROUP_PREFIX
#define LURKIT_GROUP_PREFIX "233.251.240"
#endif
#ifndef LURKIT_RCVBUF
#define LURKIT_RCVBUF 4194304
#endif

namespace {

    unsigned const defaultPort = 22344;

    lurkit::GroupConfig defaultGroup(char const * host)
    {
        lurkit::GroupConfig g;
        g.group = host;
        g.port = defaultPort;
        g.file = g.group + ".txt";
        return g;
    }

}

lurkit::Config lurkit::defaultConfig()
{
    Config c;
    c.groups.push_back(defaultGroup(LURKIT_GROUP_PREFIX ".1"));
    c.groups.push_back(defaultGroup(LURKIT_GROUP_PREFIX ".2"));
    c.rcvbuf = LURKIT_RCVBUF;
    return c;
}
