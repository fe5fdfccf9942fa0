#ifndef VORN_SOCKET_SOCKETPOLICY_IMPL_HPP
#define VORN_SOCKET_SOCKETPOLICY_IMPL_HPP

namespace vorn {

    class SocketPolicyBase;

namespace detail {

    // Whether composition Policy accepts other: the test behind checkBaseOf, without
    // throwing, for the conversions that may only assert.
    template <class Policy>
    bool policyAccepts(SocketPolicyBase const & other);

}}

#endif
