#include "Socket/BufferingPolicy.hpp"
#include "Utils/Exception.hpp"

#include <cerrno>
#include <climits>
#include <sys/socket.h>

namespace {

    unsigned getSize(vorn::FileHandle const & handle, int option)
    {
        int size = 0;
        socklen_t len = sizeof(size);
        if (::getsockopt(handle.fd(), SOL_SOCKET, option, &size, &len) < 0)
            throw vorn::SystemException(errno);
        return size;
    }

    void setSize(vorn::FileHandle const & handle, int option, unsigned size)
    {
        int value = size > INT_MAX ? INT_MAX : int(size);
        if (::setsockopt(handle.fd(), SOL_SOCKET, option, &value, sizeof(value)) < 0)
            throw vorn::SystemException(errno);
    }

}

unsigned vorn::SocketBufferingPolicy::rcvbuf(FileHandle handle)
{
    return getSize(handle, SO_RCVBUF);
}

void vorn::SocketBufferingPolicy::rcvbuf(FileHandle handle, unsigned size)
{
    setSize(handle, SO_RCVBUF, size);
}

unsigned vorn::SocketBufferingPolicy::sndbuf(FileHandle handle)
{
    return getSize(handle, SO_SNDBUF);
}

void vorn::SocketBufferingPolicy::sndbuf(FileHandle handle, unsigned size)
{
    setSize(handle, SO_SNDBUF, size);
}
