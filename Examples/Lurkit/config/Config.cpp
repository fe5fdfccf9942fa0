#include "Examples/Lurkit/config/Config.hpp"

#ifndef LURKIT_GROUP_PREFIX
#define LURKIT_GROUP_PREFIX "233.251.240"
#endif
#ifndef LURKIT_RCVBUF
#define LURKIT_RCVBUF 4194304
#endif

std::string lurkit::GroupConfig::label() const
{
    std::string l;
    if (!source.empty())
        l = source + "@";
    l += ipv6 ? "[" + group + "]" : group;
    l += ":" + std::to_string(port);
    // Two groups of a run may differ in their own interface only.
    return ownIface ? l + "%" + iface : l;
}

void lurkit::GroupConfig::setAddresses()
{
    if (ipv6) {
        group6 = vorn::INet6Address(group);
        source6 = source.empty() ? vorn::INet6Address() : vorn::INet6Address(source);
    } else {
        group4 = vorn::INet4Address(group, port);
        source4 = source.empty() ? vorn::INet4Address() : vorn::INet4Address(source, 0);
    }
}

std::string lurkit::Config::path(GroupConfig const & group, std::string_view extension) const
{
    std::string p = dir.empty() ? group.name : dir + "/" + group.name;
    return p.append(extension);
}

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
        g.name = g.group;
        g.setAddresses();
        c.groups.push_back(g);
    }
    c.rcvbuf = LURKIT_RCVBUF;
    return c;
}
