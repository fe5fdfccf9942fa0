#ifndef LURKIT_CONFIG_GROUPSPEC_HPP
#define LURKIT_CONFIG_GROUPSPEC_HPP

// The command-line syntax both programs share: a GROUP argument and decimal numbers.
//
//   GROUP  = [SOURCE "@"] ADDRESS [":" PORT] ["%" IFACE]
//   IPv4:  233.252.0.1   233.252.0.1:5000   10.0.0.1@232.1.1.1:5000   239.1.1.1:5000%eth1
//   IPv6:  ff15::1       [ff15::1]:5000     [2001:db8::1]@[ff3e::1]:5000   ff15::1%eth1
//
// An IPv6 address needs brackets only when a port follows it (ff15::1:5000 is itself
// an address). Addresses are numeric: IPv4 as a dotted quad of decimal numbers, IPv6 as
// inet_pton reads it; the group must be multicast, the source a unicast address of the
// same family (not the broadcast address, not an IPv4-mapped one). The first '%' starts
// the interface name: no address holds one. Numbers are decimal only, so a leading 0
// never means octal.

#include <stdexcept>
#include <string>
#include <vector>

namespace lurkit {

    struct GroupConfig;

    // Text on the command line that cannot mean anything; what() says why.
    class BadArgument : public std::invalid_argument
    {
    public:
        using std::invalid_argument::invalid_argument;
    };

    // One parsed GROUP; addresses in their canonical text (inet_ntop).
    struct GroupSpec
    {
        bool ipv6 = false;
        std::string group;
        std::string source;             ///< "" for any source
        unsigned port = 0;              ///< 0 when the text names none
        std::string iface;              ///< after '%'; "" when the text names none
        bool linkScope = false;         ///< an IPv6 group of one interface or link: needs one named
        bool linkLocalSource = false;   ///< an IPv6 source in fe80::/10: needs an interface named
    };

    GroupSpec parseGroupSpec(std::string const & text);    ///< throws BadArgument

    // A decimal number from min to max, digits only; what names the number in the error.
    unsigned long parseDecimal(std::string const & text, unsigned long min, unsigned long max,
                               std::string const & what);
    unsigned parsePort(std::string const & text);           ///< 1..65535; throws BadArgument
    // Seconds from min to max as digits with an optional fraction ("10", "0.25", ".5").
    double parseSeconds(std::string const & text, double min, double max,
                        std::string const & what);
    // Whether Linux could have an interface of this name (1 to 15 bytes, no '/', ':' or
    // blank, not "." or ".."): such a name is safe in a file name.
    bool isInterfaceName(std::string const & name);

    // The base of each group's file names, in order: "<group>" when no other group has
    // the same address, else "[<source>@]<group>_<port>"; a group with an interface of
    // its own (ownIface) adds "%<iface>". IPv6 addresses are written with '-' for ':'
    // (ff15::1 is "ff15--1"). Distinct groups get distinct names, never with ':' or '/'.
    std::vector<std::string> recordFileNames(std::vector<GroupConfig> const & groups);

}

#endif
