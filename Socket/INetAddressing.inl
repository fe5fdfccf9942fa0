#ifndef VORN_SOCKET_INETADDRESSING_INL
#define VORN_SOCKET_INETADDRESSING_INL

inline bool vorn::INet4Address::operator!=(INet4Address const & other) const
{
    return !(*this == other);
}

inline struct sockaddr * vorn::INet4Address::sockaddr_p()
{
    return reinterpret_cast<struct sockaddr *>(&addr_);
}

inline struct sockaddr const * vorn::INet4Address::sockaddr_p() const
{
    return reinterpret_cast<struct sockaddr const *>(&addr_);
}

inline unsigned vorn::INet4Address::sockaddr_len() const
{
    return sizeof(addr_);
}

inline bool vorn::INet6Address::operator!=(INet6Address const & other) const
{
    return !(*this == other);
}

inline struct in6_addr & vorn::INet6Address::addr()
{
    return addr_;
}

inline struct in6_addr const & vorn::INet6Address::addr() const
{
    return addr_;
}

inline struct in6_addr * vorn::INet6Address::addr_p()
{
    return &addr_;
}

inline struct in6_addr const * vorn::INet6Address::addr_p() const
{
    return &addr_;
}

inline unsigned vorn::INet6Address::addr_len() const
{
    return sizeof(addr_);
}

inline bool vorn::INet6SocketAddress::operator!=(INet6SocketAddress const & other) const
{
    return !(*this == other);
}

inline struct sockaddr const * vorn::INet6SocketAddress::sockaddr_p() const
{
    return reinterpret_cast<struct sockaddr const *>(&sockaddr_);
}

inline struct sockaddr * vorn::INet6SocketAddress::sockaddr_p()
{
    return reinterpret_cast<struct sockaddr *>(&sockaddr_);
}

inline unsigned vorn::INet6SocketAddress::sockaddr_len() const
{
    return sizeof(sockaddr_);
}

#endif
