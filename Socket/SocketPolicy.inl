#include <typeinfo>

#define VORN_SOCKETPOLICY_TEMPLATE \
    template <class A_, class F_, class C_, class R_, class W_, class B_>
#define VORN_SOCKETPOLICY vorn::SocketPolicy<A_, F_, C_, R_, W_, B_>

VORN_SOCKETPOLICY_TEMPLATE
vorn::AddressingPolicyBase const & VORN_SOCKETPOLICY::theAddressingPolicy() const
{
    return theAddressingPolicy_;
}

VORN_SOCKETPOLICY_TEMPLATE
vorn::FramingPolicyBase const & VORN_SOCKETPOLICY::theFramingPolicy() const
{
    return theFramingPolicy_;
}

VORN_SOCKETPOLICY_TEMPLATE
vorn::CommunicationPolicyBase const & VORN_SOCKETPOLICY::theCommunicationPolicy() const
{
    return theCommunicationPolicy_;
}

VORN_SOCKETPOLICY_TEMPLATE
vorn::ReadPolicyBase const & VORN_SOCKETPOLICY::theReadPolicy() const
{
    return theReadPolicy_;
}

VORN_SOCKETPOLICY_TEMPLATE
vorn::WritePolicyBase const & VORN_SOCKETPOLICY::theWritePolicy() const
{
    return theWritePolicy_;
}

VORN_SOCKETPOLICY_TEMPLATE
vorn::BufferingPolicyBase const & VORN_SOCKETPOLICY::theBufferingPolicy() const
{
    return theBufferingPolicy_;
}

VORN_SOCKETPOLICY_TEMPLATE
void VORN_SOCKETPOLICY::checkBaseOf(SocketPolicyBase const & other)
{
    if (! detail::policyAccepts<SocketPolicy>(other))
        throw std::bad_cast();
}

template <class Policy>
bool vorn::detail::policyAccepts(SocketPolicyBase const & other)
{
    // A pointer dynamic_cast to the axis's own base class is a plain upcast, so an axis
    // named by its base accepts everything.
    return dynamic_cast<typename Policy::AddressingPolicy const *>(&other.theAddressingPolicy())
        && dynamic_cast<typename Policy::FramingPolicy const *>(&other.theFramingPolicy())
        && dynamic_cast<typename Policy::CommunicationPolicy const *>(
               &other.theCommunicationPolicy())
        && dynamic_cast<typename Policy::ReadPolicy const *>(&other.theReadPolicy())
        && dynamic_cast<typename Policy::WritePolicy const *>(&other.theWritePolicy())
        && dynamic_cast<typename Policy::BufferingPolicy const *>(&other.theBufferingPolicy());
}

#undef VORN_SOCKETPOLICY
#undef VORN_SOCKETPOLICY_TEMPLATE
