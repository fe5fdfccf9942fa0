#include "Examples/Lurkit/config/GroupSpec.hpp"

#include "Examples/Lurkit/config/Config.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <map>
#include <net/if.h>
#include <netinet/in.h>

namespace {

    using lurkit::BadArgument;

    struct Address
    {
        bool ipv6 = false;
        bool multicast = false;
        bool unspecified = false;
        bool linkScope = false;         // a multicast group of interface or link scope
        bool linkLocal = false;         // a unicast address of one link (fe80::/10)
        bool broadcast = false;
        bool mapped = false;            // ::ffff:a.b.c.d
        std::string text;               // canonical
    };

    bool parseAddress(std::string const & text, Address & a)
    {
        char buf[INET6_ADDRSTRLEN];
        in_addr v4;
        in6_addr v6;
        if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
            a.ipv6 = false;
            a.multicast = IN_MULTICAST(ntohl(v4.s_addr));
            a.unspecified = v4.s_addr == INADDR_ANY;
            a.broadcast = v4.s_addr == INADDR_BROADCAST;
            a.text = inet_ntop(AF_INET, &v4, buf, sizeof buf);
            return true;
        }
        if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
            a.ipv6 = true;
            a.multicast = IN6_IS_ADDR_MULTICAST(&v6);
            a.unspecified = IN6_IS_ADDR_UNSPECIFIED(&v6);
            a.linkScope = a.multicast && (v6.s6_addr[1] & 0x0f) <= 2;
            a.linkLocal = IN6_IS_ADDR_LINKLOCAL(&v6);
            a.mapped = IN6_IS_ADDR_V4MAPPED(&v6);
            a.text = inet_ntop(AF_INET6, &v6, buf, sizeof buf);
            return true;
        }
        return false;
    }

    // "[addr]" or "addr"; rest gets what follows the closing bracket.
    std::string unbracket(std::string const & text, std::string & rest, bool & bracketed)
    {
        bracketed = !text.empty() && text[0] == '[';
        if (!bracketed) {
            rest.clear();
            return text;
        }
        std::size_t const close = text.find(']');
        if (close == std::string::npos)
            throw BadArgument("no ']' after '['");
        rest = text.substr(close + 1);
        return text.substr(1, close - 1);
    }


    std::string fileAddress(std::string text)
    {
        std::replace(text.begin(), text.end(), ':', '-');
        return text;
    }

}

unsigned long lurkit::parseDecimal(std::string const & text, unsigned long min,
                                   unsigned long max, std::string const & what)
{
    // from_chars takes no sign and no base prefix for an unsigned type: digits only.
    unsigned long value = 0;
    char const * const end = text.data() + text.size();
    auto const [stop, err] = std::from_chars(text.data(), end, value);
    if (text.empty() || err != std::errc() || stop != end || value < min || value > max)
        throw BadArgument(what + " '" + text + "' is not a number from " + std::to_string(min)
                          + " to " + std::to_string(max));
    return value;
}

unsigned lurkit::parsePort(std::string const & text)
{
    return unsigned(parseDecimal(text, 1, 65535, "port"));
}

double lurkit::parseSeconds(std::string const & text, double min, double max,
                           std::string const & what)
{
    // Digits and at most one point, so that no sign, exponent, "inf" or hex gets in.
    bool const plain = text.find_first_not_of("0123456789.") == std::string::npos
        && std::count(text.begin(), text.end(), '.') <= 1
        && text.find_first_of("0123456789") != std::string::npos;
    double value = 0;
    char const * const end = text.data() + text.size();
    auto const [stop, err] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (!plain || err != std::errc() || stop != end || !(value >= min && value <= max)) {
        auto shown = [](double v) {
            char buf[32];
            return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        };
        throw BadArgument(what + " '" + text + "' is not a number of seconds from " + shown(min)
                          + " to " + shown(max));
    }
    return value;
}

bool lurkit::isInterfaceName(std::string const & name)
{
    return !name.empty() && name.size() < IFNAMSIZ && name != "." && name != ".."
        && name.find_first_of("/: \t\n\v\f\r") == std::string::npos;
}

lurkit::GroupSpec lurkit::parseGroupSpec(std::string const & text)
{
    try {
        GroupSpec g;
        // No address holds a '%': the first one starts the interface.
        std::size_t const percent = text.find('%');
        std::string const spec = text.substr(0, percent);
        if (percent != std::string::npos) {
            g.iface = text.substr(percent + 1);
            if (g.iface.empty())
                throw BadArgument("no interface name after '%'");
            if (g.iface.find(']') != std::string::npos)
                throw BadArgument("the interface goes last, as in [ff15::1]:5000%eth1");
            if (!isInterfaceName(g.iface))
                throw BadArgument("'" + g.iface + "' is not an interface name");
        }
        std::string rest = spec;
        std::string sourceText;
        std::size_t const at = spec.find('@');
        if (at != std::string::npos) {
            std::string after;
            bool bracketed;
            sourceText = unbracket(spec.substr(0, at), after, bracketed);
            if (!after.empty())
                throw BadArgument("unexpected '" + after + "' after the source");
            rest = spec.substr(at + 1);
        }

        std::string portText;
        bool bracketed;
        std::string after;
        std::string groupText = unbracket(rest, after, bracketed);
        if (bracketed) {
            if (!after.empty()) {
                if (after[0] != ':')
                    throw BadArgument("unexpected '" + after + "' after ']'");
                portText = after.substr(1);
                if (portText.empty())
                    throw BadArgument("no port after ':'");
            }
        } else if (std::count(groupText.begin(), groupText.end(), ':') == 1) {
            std::size_t const colon = groupText.find(':');
            portText = groupText.substr(colon + 1);
            groupText.erase(colon);
            if (portText.empty())
                throw BadArgument("no port after ':'");
        }

        Address group;
        if (groupText.empty())
            throw BadArgument("no group address");
        if (!parseAddress(groupText, group))
            throw BadArgument("'" + groupText + "' is not an IPv4 or IPv6 address");
        if (bracketed && !group.ipv6)
            throw BadArgument("brackets are for IPv6 addresses");
        if (!group.multicast)
            throw BadArgument(group.text + " is not a multicast group");
        g.ipv6 = group.ipv6;
        g.group = group.text;
        g.linkScope = group.linkScope;

        if (at != std::string::npos) {
            Address source;
            if (sourceText.empty())
                throw BadArgument("no source address before '@'");
            if (!parseAddress(sourceText, source))
                throw BadArgument("source '" + sourceText + "' is not an IPv4 or IPv6 address");
            if (source.multicast)
                throw BadArgument("source " + source.text + " is a multicast address");
            if (source.unspecified)
                throw BadArgument("source " + source.text + " is the unspecified address");
            if (source.broadcast)
                throw BadArgument("source " + source.text + " is the broadcast address");
            if (source.mapped)
                throw BadArgument("source " + source.text + " is an IPv4-mapped address");
            if (source.ipv6 != group.ipv6)
                throw BadArgument("source and group are not of one address family");
            g.source = source.text;
            g.linkLocalSource = source.linkLocal;
        }
        if (!portText.empty())
            g.port = parsePort(portText);
        return g;
    } catch (BadArgument const & e) {
        throw BadArgument("group '" + text + "': " + e.what());
    }
}

std::vector<std::string> lurkit::recordFileNames(std::vector<GroupConfig> const & groups)
{
    std::map<std::string, unsigned> uses;
    for (GroupConfig const & g : groups)
        ++uses[g.group];
    std::vector<std::string> names;
    for (GroupConfig const & g : groups) {
        std::string name = fileAddress(g.group);
        if (uses[g.group] > 1) {
            if (!g.source.empty())
                name = fileAddress(g.source) + "@" + name;
            name += "_" + std::to_string(g.port);
        }
        // No address holds a '%', so what follows the first one is the interface.
        if (g.ownIface)
            name += "%" + g.iface;
        names.push_back(name);
    }
    return names;
}
