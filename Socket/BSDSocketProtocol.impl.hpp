#ifndef VORN_SOCKET_BSDSOCKETPROTOCOL_IMPL_HPP
#define VORN_SOCKET_BSDSOCKETPROTOCOL_IMPL_HPP

// Socket options of type int, shared by the option facets.

namespace vorn {
namespace detail {

    // getsockopt(fd, level, name) of an int; SystemException(errno) when refused.
    int getIntOption(int fd, int level, int name);
    // setsockopt(fd, level, name) of an int; SystemException(errno) when refused.
    void setIntOption(int fd, int level, int name, int value);

}}

#endif
