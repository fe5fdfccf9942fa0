#include "Utils/Assert.hpp"

inline vorn::SocketProtocol const & vorn::SocketBody::protocol() const
{
    return *protocol_;
}

inline bool vorn::SocketBody::isServer()
{
    return isServer_;
}

template <class SocketPolicy>
vorn::SocketHandle<SocketPolicy> vorn::SocketHandle<SocketPolicy>::cast_static(FileHandle handle)
{
    return SocketHandle(handle, true);
}

template <class SocketPolicy>
vorn::SocketHandle<SocketPolicy> vorn::SocketHandle<SocketPolicy>::cast_dynamic(FileHandle handle)
{
    return SocketHandle(handle, false);
}

template <class SocketPolicy>
void vorn::SocketHandle<SocketPolicy>::state(SocketStateMap & map, unsigned lod)
{
    body().state(map, lod);
}

template <class SocketPolicy>
std::string vorn::SocketHandle<SocketPolicy>::dumpState(unsigned lod)
{
    SocketStateMap map;
    state(map, lod);
    return detail::dumpState(map);
}

template <class SocketPolicy>
vorn::SocketHandle<SocketPolicy>::SocketHandle(std::unique_ptr<SocketProtocol> protocol,
                                               bool isServer)
    : FileHandle(std::unique_ptr<FileBody>(new SocketBody(std::move(protocol), isServer)))
{}

template <class SocketPolicy>
vorn::SocketHandle<SocketPolicy>::SocketHandle(FileHandle other, bool isChecked)
    : FileHandle(other)
{
    SocketBody const * body = dynamic_cast<SocketBody const *>(&FileHandle::body());
    detail::checkConversion(
        body && detail::policyAccepts<SocketPolicy>(body->protocol().policy()), isChecked);
}

template <class SocketPolicy>
vorn::SocketBody & vorn::SocketHandle<SocketPolicy>::body()
{
    VORN_ASSERT(dynamic_cast<SocketBody *>(&FileHandle::body()),
                "socket handle without a socket body");
    return static_cast<SocketBody &>(FileHandle::body());
}

template <class SocketPolicy>
vorn::SocketBody const & vorn::SocketHandle<SocketPolicy>::body() const
{
    VORN_ASSERT(dynamic_cast<SocketBody const *>(&FileHandle::body()),
                "socket handle without a socket body");
    return static_cast<SocketBody const &>(FileHandle::body());
}

template <class SocketPolicy>
vorn::SocketProtocol const & vorn::SocketHandle<SocketPolicy>::protocol() const
{
    return body().protocol();
}

template <class SocketPolicy>
void vorn::SocketHandle<SocketPolicy>::assign(FileHandle other)
{
    FileHandle::operator=(cast_dynamic(other));
}
