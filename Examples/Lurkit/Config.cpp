#include "Examples/Lurkit/Config.hpp"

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
    return l + ":" + std::to_string(port);
}

std::string lurkit::Config::path(GroupConfig const & group, std::string_view extension) const
{
    std::string p = dir.empty() ? group.name : dir + "/" + group.name;
    return p.append(extension);
}

std::string_view lurkit::Config::recordExtension() const
{
    switch (format) {
    case Format::text: return ".txt";
    case Format::json: return ".jsonl";
    case Format::none: break;
    }
    return "";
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
        c.groups.push_back(g);
    }
    c.rcvbuf = LURKIT_RCVBUF;
    return c;
}
