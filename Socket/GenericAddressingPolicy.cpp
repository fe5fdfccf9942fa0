#include "Socket/GenericAddressingPolicy.hpp"
#include "Utils/Exception.hpp"

#include <cerrno>

namespace {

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
    retrying([&] { return ::bind(handle.fd(), addr, len); });
}

void vorn::GenericAddressingPolicy_Base::do_connect(FileHandle handle, sockaddr const * addr,
                                                    unsigned len)
{
    retrying([&] { return ::connect(handle.fd(), addr, len); });
}
