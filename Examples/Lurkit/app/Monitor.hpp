#ifndef LURKIT_APP_MONITOR_HPP
#define LURKIT_APP_MONITOR_HPP

// One run of the monitor: start-up, the loop, the orderly end.
//
// Start-up touches a record file only once nothing else can fail for want of a socket:
// the record paths are looked at (something other than a regular file there is refused),
// every socket is bound (a port in use ends the run here), every file is opened and
// locked, and only then are the files emptied (unless appending) and the groups joined.
// Nothing on the way can wait for ever.
//
// Signals reach the loop through one signalfd and are dispatched by number: SIGINT and
// SIGTERM end the loop (the groups look for them within a flood too), the groups are
// left and what is still queued on their sockets is counted as unread, every file is
// flushed and closed, and run() returns. They are
// blocked before anything else is set up, so one that arrives during start-up ends the
// run as soon as the loop starts. SIGUSR1 writes the counters to stderr and the run goes
// on. SIGHUP writes out and closes every record and pcap file and opens the same paths
// again, appending (after a rotation they are new files); records are whole in each.
// SIGPIPE and SIGXFSZ are ignored, so that a write they would have cut short fails with
// EPIPE or EFBIG instead. Other signals keep their defaults. A wait interrupted by a stop and continue (Ctrl-Z, then fg) resumes the loop.
//
// Under a service manager ($NOTIFY_SOCKET), the run says READY=1 once every group is
// joined, RELOADING=1 and READY=1 around a SIGHUP's reopening, and STOPPING=1 at a stop
// signal, so that no reload is sent before the signals are handled.
//
// Every failure is an exception. When one ends the run, the files that are still sound
// are flushed on the way out: every file keeps whole records only. The counters (-s) and
// the metrics file are written then too, as at a clean end.

#include "Examples/Lurkit/config/Config.hpp"

#include <cstdint>

namespace lurkit {

    // Until SIGINT or SIGTERM, -c or --duration; throws on failure. Returns the exit status:
    // nothingCame when --duration ended the run before a datagram came (with -c N, before N
    // came), else 0.
    int runMonitor(Config const & config);

    inline constexpr int nothingCame = 3;

    // The descriptors a run holds at most: a socket and the record and pcap files of each
    // group, and a few of the run's own (DescriptorsOfItsOwn, with room to spare).
    std::uint64_t descriptorsNeeded(Config const & config);
    inline constexpr std::uint64_t DescriptorsOfItsOwn = 64;
    // The fewest of its own a run starts with (standard streams, loop, signals, link
    // watch, writers, metrics).
    inline constexpr std::uint64_t DescriptorsAtLeast = 16;
    // Raises the soft descriptor limit to the hard one when the run needs more than the
    // soft one gives; throws Refused naming the limit when even the hard one cannot hold
    // the groups' descriptors and DescriptorsAtLeast.
    void fitDescriptorLimit(Config const & config);

}

#endif
