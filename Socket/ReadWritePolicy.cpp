#include "Socket/ReadWritePolicy.hpp"
#include "Socket/ReadWritePolicy.impl.hpp"
#include "Utils/Exception.hpp"

#include <cerrno>
#include <unistd.h>

unsigned vorn::ReadablePolicy::read(FileHandle handle, char * buffer, unsigned size)
{
    int fd = handle.fd();
    return detail::transfer([&] { return ::read(fd, buffer, size); });
}

unsigned vorn::ReadablePolicy::do_readfrom(FileHandle handle, char * buffer, unsigned size,
                                           sockaddr * addr, socklen_t len)
{
    int fd = handle.fd();
    return detail::transfer([&] {
        // recvfrom may shorten len; each attempt starts from the caller's length.
        socklen_t l = len;
        return ::recvfrom(fd, buffer, size, 0, addr, &l);
    });
}

unsigned vorn::WriteablePolicy::do_write(FileHandle handle, char const * buffer,
                                         unsigned size)
{
    int fd = handle.fd();
    return detail::transfer([&] { return ::write(fd, buffer, size); });
}

unsigned vorn::WriteablePolicy::do_writeto(FileHandle handle, char const * buffer,
                                           unsigned size, sockaddr * addr, socklen_t len)
{
    int fd = handle.fd();
    return detail::transfer([&] { return ::sendto(fd, buffer, size, 0, addr, len); });
}
