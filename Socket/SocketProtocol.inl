#include "Utils/Assert.hpp"

inline vorn::SocketProtocol::SocketProtocol()
    : body_(nullptr)
{}

inline vorn::SocketBody & vorn::SocketProtocol::body() const
{
    VORN_ASSERT(body_, "protocol object not adopted by a socket body");
    return *body_;
}

template <class SocketPolicy>
vorn::ConcreteSocketProtocol<SocketPolicy>::~ConcreteSocketProtocol()
{}

template <class SocketPolicy>
SocketPolicy const & vorn::ConcreteSocketProtocol<SocketPolicy>::policy() const
{
    return policy_;
}
