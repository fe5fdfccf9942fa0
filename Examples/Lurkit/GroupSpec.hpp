#ifndef LURKIT_GROUPSPEC_HPP
#define LURKIT_GROUPSPEC_HPP

// The command-line syntax both programs share: a GROUP argument and decimal numbers.
//
//   GROUP  = [SOURCE "@"] ADDRESS [":" PORT]
//   IPv4:  233.252.0.1   233.252.0.1:5000   10.0.0.1@232.1.1.1:5000
//   IPv6:  ff15::1       [ff15::1]:5000     [2001:db8::1]@[ff3e::1]:5000
//
// An IPv6 address needs brackets only when a port follows it (ff15::1:5000 is itself
// an address). Addresses are numeric: IPv4 as a dotted quad of decimal numbers, IPv6 as
// inet_pton reads it; the group must be multicast, the source a unicast address of the
// same family. Numbers are decimal only, so a leading 0 never means octal.

#include <stdexcept>
#include <string>
#include <vector>

namespace CLI {
    class App;
}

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
        bool linkScope = false;         ///< an IPv6 group of one interface or link: needs one named
    };

    GroupSpec parseGroupSpec(std::string const & text);    ///< throws BadArgument

    // A decimal number from min to max, digits only; what names the number in the error.
    unsigned long parseDecimal(std::string const & text, unsigned long min, unsigned long max,
                               std::string const & what);
    unsigned parsePort(std::string const & text);           ///< 1..65535; throws BadArgument

    // Parses the arguments with app (which allows extras): CLI11's errors and stray
    // arguments become BadArgument in the GNU tools' words; --help and --version leave as
    // CLI11's CallForHelp and CallForVersion.
    void parseArguments(CLI::App & app, int argc, char const * const * argv);

    // The base of each group's file names, in order: "<group>" when no other group has
    // the same address, else "[<source>@]<group>_<port>". IPv6 addresses are written with
    // '-' for ':' (ff15::1 is "ff15--1"). Distinct groups get distinct names.
    std::vector<std::string> recordFileNames(std::vector<GroupConfig> const & groups);

}

#endif
