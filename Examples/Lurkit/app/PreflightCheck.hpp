#ifndef LURKIT_APP_PREFLIGHTCHECK_HPP
#define LURKIT_APP_PREFLIGHTCHECK_HPP

// What would stand between the monitor and its datagrams, found without joining anything:
// the interface each group would be joined on (the one given, or the route's), whether it
// is up and does multicast, its reverse-path filter and forced IGMP/MLD version, the
// largest receive buffer the kernel grants against the one asked for, and the per-socket
// membership limit against the monitor's one group per socket; whether each group's port
// is free (bound, never joined, and closed at once); and how many threads the monitor
// would run on this machine.

#include "Examples/Lurkit/config/Config.hpp"

#include <optional>
#include <ostream>
#include <string>

namespace lurkit {

    // The system as the check reads it. The members are virtual so that a test can set up
    // a system of its own; the base reads the running one (this network namespace).
    class SystemView
    {
    public:
        virtual ~SystemView();

        // The interface a join without one would use for group; "" when there is no route.
        virtual std::string routeInterface(std::string const & group) const;
        // The interface's flags (IFF_UP, IFF_MULTICAST, ...); none when there is no such one.
        virtual std::optional<unsigned> interfaceFlags(std::string const & name) const;
        // The value under /proc/sys/PATH, blanks trimmed; none when it cannot be read.
        virtual std::optional<std::string> sysctl(std::string const & path) const;
        virtual unsigned cores() const; ///< the CPUs this process may run on
        // 0 when a socket binds the group's address and port as the monitor would (with
        // share: SO_REUSEADDR and SO_REUSEPORT, as --reuse does), else the errno.
        virtual int bindError(GroupConfig const & group, bool share) const;
    };

    // Writes what it looks at and one line per problem with its fix; returns the exit
    // status: 0 when nothing looks wrong, 1 otherwise.
    int checkSetup(Config const & config, SystemView const & system, std::ostream & out);

}

#endif
