#ifndef LURKIT_MONITOR_HPP
#define LURKIT_MONITOR_HPP

// One run of the monitor: start-up, the loop, the orderly end.
//
// SIGINT and SIGTERM arrive through a signalfd in the loop: the loop ends, every file is
// flushed and closed, and run() returns. Other signals keep their defaults. A wait
// interrupted by a stop and continue (Ctrl-Z, then fg) resumes the loop. Every failure
// is an exception; an output file that cannot be opened is one, naming the file, before
// any group is joined.

#include "Examples/Lurkit/Config.hpp"

namespace lurkit {

    void runMonitor(Config const & config);     ///< until SIGINT or SIGTERM; throws on failure

}

#endif
