#ifndef LURKIT_TESTING_FAKESERVICEMANAGER_HPP
#define LURKIT_TESTING_FAKESERVICEMANAGER_HPP

// A datagram socket standing in for the service manager, for the unit and end-to-end
// tests of what the monitor tells it.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lurkit::test {

    // Named in $NOTIFY_SOCKET for as long as it lives, so that a ServiceNotifier made
    // meanwhile, in this process or in a child started meanwhile, tells it.
    class Manager
    {
    public:
        // A path in a fresh directory, or with abstract set a name in the abstract namespace.
        explicit Manager(bool abstract = false)
        {
            char tmpl[] = "/tmp/lurkit-notify.XXXXXX";
            EXPECT_NE(nullptr, mkdtemp(tmpl));
            dir_ = tmpl;
            std::string const name = abstract ? "@" + dir_ : dir_ + "/notify";
            sockaddr_un a = {};
            a.sun_family = AF_UNIX;
            std::memcpy(a.sun_path, name.data(), name.size());
            if (abstract)
                a.sun_path[0] = '\0';
            fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            socklen_t const len =
                socklen_t(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
            EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr *>(&a), len)) << std::strerror(errno);
            setenv("NOTIFY_SOCKET", name.c_str(), 1);
        }

        ~Manager()
        {
            unsetenv("NOTIFY_SOCKET");
            gone();
            unlink((dir_ + "/notify").c_str());
            rmdir(dir_.c_str());
        }

        Manager(Manager const &) = delete;
        Manager & operator=(Manager const &) = delete;

        // The next message; "" when none is waiting.
        std::string next()
        {
            char buf[4096];
            ssize_t const n = recv(fd_, buf, sizeof buf, 0);
            return n < 0 ? "" : std::string(buf, std::size_t(n));
        }

        // Closes the socket, as a manager that went away.
        void gone()
        {
            if (fd_ >= 0)
                close(fd_);
            fd_ = -1;
        }

    private:
        std::string dir_;
        int fd_ = -1;
    };

}

#endif
