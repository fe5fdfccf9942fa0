#include "Socket/FileHandle.hpp"
#include "Utils/Exception.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

vorn::FileBody::~FileBody()
{
    // Virtual calls from here reach the base hooks: the derived part is already gone.
    if (valid()) {
        try {
            close();
        }
        catch (...) {
            terminate();
        }
    }
}

void vorn::FileBody::close()
{
    if (! valid())
        throw SystemException(EBADF);
    v_close();
    fd_ = -1;
}

void vorn::FileBody::terminate()
{
    if (valid()) {
        v_terminate();
        fd_ = -1;
    }
}

bool vorn::FileBody::blocking() const
{
    int flags = ::fcntl(fd(), F_GETFL);
    if (flags < 0)
        throw SystemException(errno);
    return ! (flags & O_NONBLOCK);
}

void vorn::FileBody::blocking(bool on)
{
    int flags = ::fcntl(fd(), F_GETFL);
    if (flags < 0)
        throw SystemException(errno);
    if (on)
        flags &= ~O_NONBLOCK;
    else
        flags |= O_NONBLOCK;
    if (::fcntl(fd(), F_SETFL, flags) < 0)
        throw SystemException(errno);
}

bool vorn::FileBody::pollCheck(int fd, bool incoming, bool block) const
{
    // poll(2) skips a negative descriptor: the answer would be "not ready" for ever, and
    // a waiting call would never return.
    if (fd < 0)
        throw SystemException(EBADF);
    struct pollfd pfd;
    pfd.fd = fd;
    pfd.events = incoming ? POLLIN : POLLOUT;
    pfd.revents = 0;
    int rv;
    while ((rv = ::poll(&pfd, 1, block ? -1 : 0)) < 0) {
        if (errno != EINTR)
            throw SystemException(errno);
    }
    return rv > 0;
}

void vorn::FileBody::v_close()
{
    if (::close(fd_) != 0) {
        int err = errno;
        fd_ = -1;               // released by the kernel all the same: never close it again
        throw SystemException(err);
    }
}

void vorn::FileBody::v_terminate()
{
    ::close(fd_);
}

bool vorn::FileBody::v_eof() const
{
    return false;
}

bool vorn::FileBody::v_valid() const
{
    return true;
}
