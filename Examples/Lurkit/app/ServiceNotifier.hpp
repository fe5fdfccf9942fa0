#ifndef LURKIT_APP_SERVICENOTIFIER_HPP
#define LURKIT_APP_SERVICENOTIFIER_HPP

// What the service manager is told of the run (a systemd unit of Type=notify): ready once
// the groups are joined, reloading and ready again around a SIGHUP, stopping at the end.
//
// Each message is one datagram to the Unix socket that $NOTIFY_SOCKET names (a path, or
// "@name" in the abstract namespace), as sd_notify(3) documents. Without the variable
// nothing is sent. A send never waits: libsystemd's sd_notify() uses a blocking socket,
// so a manager that stops reading would stall the loop; here the message is dropped
// instead. Every failure is ignored: a manager that went away must not end the recording.
//
// A manager that watches the run (WatchdogSec=) names its interval in $WATCHDOG_USEC and,
// in $WATCHDOG_PID, the process it watches. keepAlive() then sends WATCHDOG=1 from the
// loop every half interval, so a loop that stops is what the manager sees; without the
// variables, or with another process named, nothing is sent.

#include "Scheduler/Scheduler.hpp"
#include "Socket/FileHandle.hpp"

#include <cstdint>

#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace lurkit {

    class ServiceNotifier
    {
    public:
        ServiceNotifier();              ///< reads $NOTIFY_SOCKET; without it, every call does nothing
        ~ServiceNotifier();             ///< cancels the keep-alive timer
        ServiceNotifier(ServiceNotifier const &) = delete;
        ServiceNotifier & operator=(ServiceNotifier const &) = delete;

        bool active() const;            ///< a manager's socket was named and could be addressed

        void ready() noexcept;                          ///< READY=1
        void reloading() noexcept;                      ///< RELOADING=1 with MONOTONIC_USEC
        void stopping() noexcept;                       ///< STOPPING=1
        void status(std::string const & text) noexcept; ///< STATUS=text (one line)
        void alive() noexcept;                          ///< WATCHDOG=1

        // Microseconds between two WATCHDOG=1: half of usec ($WATCHDOG_USEC, a positive
        // count), when pid ($WATCHDOG_PID) is null or names self; else 0, none.
        static std::uint64_t watchdogPeriod(char const * usec, char const * pid, pid_t self);
        std::uint64_t watchdogPeriod() const;           ///< of the environment read at construction
        // Sends WATCHDOG=1 now and then every watchdogPeriod() from loop until destruction;
        // nothing without a manager or a period.
        void keepAlive(vorn::Scheduler & loop);
        void keepAlive();               ///< the same, from the process-wide loop

        void send(std::string_view message) noexcept;   ///< one datagram of "KEY=VALUE" lines

    private:
        vorn::FileBody socket_;
        sockaddr_un address_;
        socklen_t length_ = 0;
        std::uint64_t watchdogPeriod_ = 0;
        vorn::Scheduler * loop_ = nullptr;     // of the keep-alive timer
        vorn::Scheduler::Timer keepAlive_;

        void tick();                    ///< WATCHDOG=1 and the next timer
    };

}

#endif
