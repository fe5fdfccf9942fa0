/*
 * Carries out the addressing operations on generic socket addresses. The handle versions fetch the
 * descriptor and either ask the system directly or pass it to the shared bind and connect
 * functions. Everything but connect is simply repeated after a signal; connect instead waits and
 * then asks for the result.
 */
#include "Socket/GenericAddressingPolicy.hpp"
#include "Socket/GenericAddressingPolicy.impl.hpp"
#include "Utils/Exception.hpp"

#include <cerrno>
#include <poll.h>

namespace {

    // The call must report failure by a negative result with errno set; any other result ends the
    // loop.
    template <class Call>
    void retrying(Call call)
    {
        while (call() < 0) {
            if (errno != EINTR)
                throw vorn::SystemException(errno);
        }
    }

}

void vorn::GenericAddressingPolicy_Base::do_local(FileHandle handle, sockaddr * addr,
                                                  unsigned len)
{
    retrying([&] {
        // The system overwrites the length with the address's actual size, so each attempt starts
        // again from len.
        socklen_t l = len;
        return ::getsockname(handle.fd(), addr, &l);
    });
}

void vorn::GenericAddressingPolicy_Base::do_peer(FileHandle handle, sockaddr * addr,
                                                 unsigned len)
{
    retrying([&] {
        socklen_t l = len;
        return ::getpeername(handle.fd(), addr, &l);
    });
}

void vorn::GenericAddressingPolicy_Base::do_bind(FileHandle handle, sockaddr const * addr,
                                                 unsigned len)
{
    detail::bindSocket(handle.fd(), addr, len);
}

void vorn::GenericAddressingPolicy_Base::do_connect(FileHandle handle, sockaddr const * addr,
                                                    unsigned len)
{
    detail::connectSocket(handle.fd(), addr, len);
}

void vorn::detail::bindSocket(int fd, sockaddr const * addr, unsigned len)
{
    retrying([&] { return ::bind(fd, addr, len); });
}

void vorn::detail::connectSocket(int fd, sockaddr const * addr, unsigned len)
{
    if (::connect(fd, addr, len) == 0)
        return;
    if (errno != EINTR)
        throw SystemException(errno);
    // The system goes on connecting (POSIX), and where a second connect would answer
    // EALREADY the outcome is only known by waiting for it.
    pollfd p = { fd, POLLOUT, 0 };
    retrying([&] { return ::poll(&p, 1, -1); });
    // poll only tells that the attempt is over. SO_ERROR tells how: 0 when connected, otherwise an
    // error such as ECONNREFUSED, delivered in err and not in errno.
    int err = 0;
    socklen_t l = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) < 0)
        throw SystemException(errno);
    if (err != 0)
        throw SystemException(err);
}
