#ifndef LURKIT_SERVICE_HPP
#define LURKIT_SERVICE_HPP

// What the service manager is told of the run (a systemd unit of Type=notify): ready once
// the groups are joined, reloading and ready again around a SIGHUP, stopping at the end.
//
// Each message is one datagram to the Unix socket that $NOTIFY_SOCKET names (a path, or
// "@name" in the abstract namespace), as sd_notify(3) documents. Without the variable
// nothing is sent. A send never waits: libsystemd's sd_notify() uses a blocking socket,
// so a manager that stops reading would stall the loop; here the message is dropped
// instead. Every failure is ignored: a manager that went away must not end the recording.

#include "Socket/FileHandle.hpp"

#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>

namespace lurkit {

    class ServiceNotifier
    {
    public:
        ServiceNotifier();              ///< reads $NOTIFY_SOCKET; without it, every call does nothing

        bool active() const;            ///< a manager's socket was named and could be addressed

        void ready() noexcept;                          ///< READY=1
        void reloading() noexcept;                      ///< RELOADING=1 with MONOTONIC_USEC
        void stopping() noexcept;                       ///< STOPPING=1
        void status(std::string const & text) noexcept; ///< STATUS=text (one line)

        void send(std::string_view message) noexcept;   ///< one datagram of "KEY=VALUE" lines

    private:
        vorn::FileBody socket_;
        sockaddr_un address_;
        socklen_t length_ = 0;
    };

}

#endif
