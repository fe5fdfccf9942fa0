#include "Utils/Assert.hpp"

#define VORN_PCSH vorn::ProtocolClientSocketHandle<SocketProtocol>

template <class SocketProtocol>
VORN_PCSH::ProtocolClientSocketHandle()
    : ClientSocketHandle<typename SocketProtocol::Policy>(
          std::unique_ptr<vorn::SocketProtocol>(new SocketProtocol()), -1)
{
    protocol().init_client();
}

template <class SocketProtocol>
VORN_PCSH::ProtocolClientSocketHandle(Address const & address)
    : ClientSocketHandle<typename SocketProtocol::Policy>(
          std::unique_ptr<vorn::SocketProtocol>(new SocketProtocol()), -1)
{
    protocol().init_client(address);
}

template <class SocketProtocol>
SocketProtocol const & VORN_PCSH::protocol()
{
    SocketProtocol const * protocol =
        dynamic_cast<SocketProtocol const *>(&this->body().protocol());
    VORN_ASSERT(protocol, "socket handle over a protocol object of another class");
    return *protocol;
}

template <class SocketProtocol>
VORN_PCSH VORN_PCSH::cast_static(FileHandle handle)
{
    return ProtocolClientSocketHandle(handle, true);
}

template <class SocketProtocol>
VORN_PCSH VORN_PCSH::cast_dynamic(FileHandle handle)
{
    return ProtocolClientSocketHandle(handle, false);
}

template <class SocketProtocol>
VORN_PCSH::ProtocolClientSocketHandle(FileHandle other, bool isChecked)
    : ClientSocketHandle<typename SocketProtocol::Policy>(other, isChecked)
{
    detail::checkConversion(
        dynamic_cast<SocketProtocol const *>(&this->body().protocol()) != nullptr, isChecked);
}

template <class SocketProtocol>
void VORN_PCSH::assign(FileHandle other)
{
    FileHandle::operator=(cast_dynamic(other));
}

#undef VORN_PCSH
