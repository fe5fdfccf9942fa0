#ifndef VORN_SOCKET_READWRITEPOLICY_IMPL_HPP
#define VORN_SOCKET_READWRITEPOLICY_IMPL_HPP

// The transfer discipline shared by every data-moving system call of the socket folder.

#include "Utils/Exception.hpp"

#include <cerrno>
#include <sys/types.h>

namespace vorn {
namespace detail {

    // Runs call() until no signal interrupts it: its count; 0 when a non-blocking call
    // can move nothing now (EAGAIN); SystemException(errno) for every other failure.
    template <class Call>
    unsigned transfer(Call call)
    {
        for (;;) {
            ssize_t rv = call();
            if (rv >= 0)
                return rv;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            if (errno != EINTR)
                throw SystemException(errno);
        }
    }

}}

#endif
