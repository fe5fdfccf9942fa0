#ifndef LURKIT_APP_OPTIONS_HPP
#define LURKIT_APP_OPTIONS_HPP

// The monitor's command line: lurkit [OPTION]... [GROUP]...
//
// Everything is checked here, before any file is opened or group joined: the text by
// parseCommandLine (BadArgument: exit status 2), what only the system can say by
// checkConfig (Refused: status 1). Without arguments the result is defaultConfig().
// The options are read as GNU getopt_long reads them (OptionTable): any order among the
// groups, bundled short options, attached values, unambiguous prefixes of long names,
// "--" ends them, and the last of a repeated option counts (--metrics-label and
// --groups-file add up).
//
// An option is its row in the table of Options.cpp (names, help, where its text goes in
// Arguments) and its reading into the Config in build().

#include "Examples/Lurkit/config/Config.hpp"
#include "Examples/Lurkit/config/GroupSpec.hpp"
#include "Examples/Lurkit/files/Writeback.hpp"

#include <stdexcept>
#include <string>

namespace lurkit {

    // An argument the system refuses (no such interface, no such directory).
    class Refused : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Invocation
    {
        Config config;
        std::string print;              ///< --help or --version: print this, exit 0, run nothing
        Writeback::Settings writeback;  ///< how the record files leave the page cache (Writeback::configure)
    };

    // Throws BadArgument; Refused for a --groups-file that cannot be read.
    Invocation parseCommandLine(int argc, char const * const * argv);
    // Also sets each group's ifindex from its interface's name.
    void checkConfig(Config & config);                                   ///< throws Refused

}

#endif
