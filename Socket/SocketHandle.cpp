#include "Socket/SocketHandle.hpp"
#include "Utils/Exception.hpp"
#include "Utils/TypeInfo.hpp"

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <sys/socket.h>
#include <typeinfo>
#include <unistd.h>

vorn::SocketBody::SocketBody(std::unique_ptr<SocketProtocol> protocol, bool isServer)
    : SocketBody(std::move(protocol), isServer, -1)
{}

vorn::SocketBody::SocketBody(std::unique_ptr<SocketProtocol> protocol, bool isServer, int fd)
    : FileBody(fd), protocol_(protocol.release()), isServer_(isServer)
{
    VORN_ASSERT(protocol_, "socket body without a protocol object");
    VORN_ASSERT(! protocol_->body_, "protocol object adopted by a second body");
    protocol_->body_ = this;
}

vorn::SocketBody::~SocketBody()
{}

void vorn::SocketBody::state(SocketStateMap & map, unsigned lod)
{
    map["file.handle"] = fd();
    map["file.refcount"] = refcount();
    map["socket.server"] = isServer();
    map["socket.protocol"] = prettyName(typeid(protocol()));
    map["socket.policy"] = prettyName(typeid(protocol().policy()));
    protocol().state(map, lod);
}

void vorn::SocketBody::v_close()
{
    // A refused shutdown leaves the descriptor held: nothing has been released yet.
    if (::shutdown(fd(), SHUT_RDWR) < 0 && errno != ENOTCONN)
        throw SystemException(errno);
    if (::close(fd()) < 0) {
        int err = errno;
        fd(-1);                 // the kernel has released the number all the same
        throw SystemException(err);
    }
}

void vorn::SocketBody::v_terminate()
{
    struct linger ling = { 0, 0 };
    ::setsockopt(fd(), SOL_SOCKET, SO_LINGER, &ling, sizeof(ling));
    ::shutdown(fd(), SHUT_RDWR);
    ::close(fd());
}

bool vorn::SocketBody::v_eof() const
{
    return protocol().eof();
}

namespace {

    bool contains(std::string::const_iterator b, std::string::const_iterator e, char c)
    {
        return std::find(b, e, c) != e;
    }

}

bool vorn::detail::StateMapOrdering::operator()(std::string const & a1,
                                                std::string const & a2) const
{
    auto parted = std::mismatch(a1.begin(), a1.end(), a2.begin(), a2.end());
    bool end1 = parted.first == a1.end();
    bool end2 = parted.second == a2.end();
    if (end1 && end2)
        return false;
    bool deeper1 = contains(parted.first, a1.end(), '.');
    bool deeper2 = contains(parted.second, a2.end(), '.');
    if (deeper1 != deeper2)
        return deeper2;
    signed char c1 = end1 ? 0 : *parted.first;
    signed char c2 = end2 ? 0 : *parted.second;
    if (c1 == c2)
        return end1;            // "a" against "a\0": without this the two would be one key
    return c1 < c2;
}

std::string vorn::detail::dumpState(SocketStateMap const & map)
{
    std::stringstream ss;
    for (auto const & entry : map)
        ss << entry.first << ": " << entry.second << "\n";
    return ss.str();
}

void vorn::detail::checkConversion(bool fits, bool isChecked)
{
    if (fits)
        return;
    VORN_ASSERT(! isChecked, "static handle conversion to a socket type that does not fit");
    throw std::bad_cast();
}
