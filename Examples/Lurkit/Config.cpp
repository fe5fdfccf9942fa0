#include "Examples/Lurkit/Config.hpp"

#ifndef LURKIT_GROUP_PREFIX
#define LURKIT_GROUP_PREFIX "233.251.240"
#endif
#ifndef LURKIT_RCVBUF
#define LURKIT_RCVBUF 4194304
#endif

std::string lurkit::defaultGroup(unsigned n)
{
    return LURKIT_GROUP_PREFIX "." + std::to_string(n);
}

lurkit::Config lurkit::defaultConfig()
{
    Config c;
    for (unsigned n : { 1, 2 }) {
        GroupConfig g;
        g.group = defaultGroup(n);
        g.port = defaultPort;
        g.file = g.group + ".txt";
        c.groups.push_back(g);
    }
    c.rcvbuf = LURKIT_RCVBUF;
    return c;
}
