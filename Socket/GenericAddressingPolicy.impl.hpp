#ifndef VORN_SOCKET_GENERICADDRESSINGPOLICY_IMPL_HPP
#define VORN_SOCKET_GENERICADDRESSINGPOLICY_IMPL_HPP

// bind(2) and connect(2) with the one rule that the addressing policies and the IP
// protocol facets share.

#include <sys/socket.h>

namespace vorn {
namespace detail {

    // bind(2), repeated when a signal interrupts it; SystemException(errno) when refused.
    void bindSocket(int fd, sockaddr const * addr, unsigned len);
    // connect(2); interrupted by a signal, it waits for the connection's outcome, which
    // the system goes on to reach; SystemException(errno) when refused.
    void connectSocket(int fd, sockaddr const * addr, unsigned len);

}}

#endif
