#ifndef VORN_SOCKET_LOOPBACKUDP_TEST_HPP
#define VORN_SOCKET_LOOPBACKUDP_TEST_HPP

// The UDP socket types under the short names the socket tests use, and small helpers
// for tests over 127.0.0.1 and ::1.

#include "Socket/INetAddressing.hpp"
#include "Socket/UDPSocketHandle.hpp"
#include "Utils/Exception.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

namespace loopback {

    typedef vorn::UDPv4Socket_Policy Policy4;
    typedef vorn::UDPv6Socket_Policy Policy6;
    typedef vorn::UDPv4SocketProtocol UDP4Protocol;
    typedef vorn::UDPv6SocketProtocol UDP6Protocol;
    typedef vorn::UDPv4ClientSocketHandle UDP4Handle;
    typedef vorn::UDPv6ClientSocketHandle UDP6Handle;

    // A socket bound to a free port of 127.0.0.1.
    inline UDP4Handle bound4()
    {
        UDP4Handle h;
        h.bind(vorn::INet4Address("127.0.0.1:0"));
        return h;
    }

    inline bool isOpen(int fd)
    {
        return ::fcntl(fd, F_GETFD) != -1;
    }

    // A SOL_SOCKET option of type int.
    inline int sockopt(int fd, int option)
    {
        int value = -1;
        socklen_t len = sizeof(value);
        EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, option, &value, &len), 0);
        return value;
    }

    // An interface index that no interface has now: a scope that names nothing.
    inline unsigned unusedIfIndex()
    {
        unsigned index = 1;
        char name[IF_NAMESIZE];
        while (if_indextoname(index, name))
            ++index;
        return index;
    }

    // Whether fd turns readable within ms milliseconds: keeps a broken test from hanging.
    inline bool readableWithin(int fd, int ms)
    {
        pollfd p = { fd, POLLIN, 0 };
        return ::poll(&p, 1, ms) > 0;
    }

    // The errno of the SystemException that op throws, 0 when it throws none.
    template <class Op>
    int errOf(Op op)
    {
        try {
            op();
        }
        catch (vorn::SystemException const & e) {
            return e.err;
        }
        return 0;
    }

}

#endif
