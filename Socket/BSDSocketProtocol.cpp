#include "Socket/BSDSocketProtocol.hpp"
#include "Socket/BSDSocketProtocol.impl.hpp"

#include <cerrno>
#include <climits>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/sockios.h>

#include "Socket/SocketHandle.hpp"
#include "Utils/Exception.hpp"

vorn::BSDSocketProtocol::~BSDSocketProtocol()
{}

std::pair<bool, unsigned> vorn::BSDSocketProtocol::linger() const
{
    struct linger ling = {};
    socklen_t len = sizeof(ling);
    if (::getsockopt(body().fd(), SOL_SOCKET, SO_LINGER, &ling, &len) < 0)
        throw SystemException(errno);
    return std::make_pair(ling.l_onoff != 0, unsigned(ling.l_linger));
}

void vorn::BSDSocketProtocol::linger(bool enable, unsigned timeout) const
{
    if (timeout > INT_MAX)
        throw SystemException(EINVAL);
    struct linger ling = {};
    ling.l_onoff = enable;
    ling.l_linger = timeout;
    if (::setsockopt(body().fd(), SOL_SOCKET, SO_LINGER, &ling, sizeof(ling)) < 0)
        throw SystemException(errno);
}

struct timeval vorn::BSDSocketProtocol::timestamp() const
{
    struct timeval tv = {};
    if (::ioctl(body().fd(), SIOCGSTAMP, &tv) < 0)
        throw SystemException(errno);
    return tv;
}

void vorn::BSDSocketProtocol::recordTimestamps() const
{
    // Asking enables the recording; ENOENT (nothing received yet) is the expected answer.
    struct timeval tv;
    (void) ::ioctl(body().fd(), SIOCGSTAMP, &tv);
}

vorn::AddressableBSDSocketProtocol::~AddressableBSDSocketProtocol()
{}

bool vorn::AddressableBSDSocketProtocol::reuseaddr() const
{
    return detail::getIntOption(body().fd(), SOL_SOCKET, SO_REUSEADDR) != 0;
}

void vorn::AddressableBSDSocketProtocol::reuseaddr(bool value) const
{
    detail::setIntOption(body().fd(), SOL_SOCKET, SO_REUSEADDR, value ? 1 : 0);
}

bool vorn::AddressableBSDSocketProtocol::reuseport() const
{
    return detail::getIntOption(body().fd(), SOL_SOCKET, SO_REUSEPORT) != 0;
}

void vorn::AddressableBSDSocketProtocol::reuseport(bool value) const
{
    detail::setIntOption(body().fd(), SOL_SOCKET, SO_REUSEPORT, value ? 1 : 0);
}

int vorn::detail::getIntOption(int fd, int level, int name)
{
    int value = 0;
    socklen_t len = sizeof(value);
    if (::getsockopt(fd, level, name, &value, &len) < 0)
        throw SystemException(errno);
    return value;
}

void vorn::detail::setIntOption(int fd, int level, int name, int value)
{
    if (::setsockopt(fd, level, name, &value, sizeof(value)) < 0)
        throw SystemException(errno);
}

