#ifndef VORN_SCHEDULER_SCHEDULER_IMPL_HPP
#define VORN_SCHEDULER_SCHEDULER_IMPL_HPP

#include "Utils/MicroTime.hpp"

namespace vorn {
namespace detail {

    // The stored form of a typed callback: the handle copy rides along with it. It holds
    // a boost::function, so it never fits the small-object buffer and always lives on
    // the heap, where a slot being cleared can hand it on without moving it.
    template <class Handle, class Callback, class Id>
    struct HandleCallback
    {
        HandleCallback(Handle const & handle, Callback const & cb) : handle_(handle), cb_(cb) {}
        void operator()(Id id) const { cb_(handle_, id); }

        Handle handle_;
        Callback cb_;
    };

    // The epoll_wait time-out for a remaining time in microseconds, rounded up to whole
    // milliseconds and clamped to what a signed int of milliseconds holds.
    int epollTimeout(MicroTime remaining);

    // now + ms milliseconds, saturating at the largest MicroTime.
    MicroTime timerDeadline(MicroTime now, unsigned long ms);

}}

#endif
