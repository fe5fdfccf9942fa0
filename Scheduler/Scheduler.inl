#include "Scheduler/Scheduler.impl.hpp"
#include "Socket/FileHandle.hpp"
#include "Utils/Assert.hpp"

#include <boost/function/function_base.hpp>

inline vorn::Scheduler::TimerSpec::TimerSpec()
    : timeout(0), seq(0), slot(0)
{}

inline vorn::Scheduler::TimerSpec::TimerSpec(MicroTime timeout_, std::uint64_t seq_,
                                             std::uint32_t slot_)
    : timeout(timeout_), seq(seq_), slot(slot_)
{}

inline bool vorn::Scheduler::TimerSpec::operator<(TimerSpec const & other) const
{
    return timeout != other.timeout ? timeout > other.timeout : seq > other.seq;
}

inline void vorn::Scheduler::terminate()
{
    terminate_ = true;
}

template <class Handle>
void vorn::Scheduler::add(Handle const & handle,
                          typename GenericCallback<Handle>::Callback const & cb, int eventMask)
{
    typedef detail::HandleCallback<Handle, typename GenericCallback<Handle>::Callback, EventId>
        Bound;
    static_assert(sizeof(Bound) > sizeof(boost::detail::function::function_buffer),
                  "a stored callback must live on the heap to survive its own removal");
    VORN_ASSERT(cb, "registering an empty callback");
    do_add(retrieve_filehandle(handle), SimpleCallback(Bound(handle, cb)), eventMask);
}

template <class Handle>
void vorn::Scheduler::remove(Handle const & handle, int eventMask)
{
    do_remove(retrieve_filehandle(handle), eventMask);
}

template <class Handle>
vorn::Scheduler::Registration::Registration(
    Scheduler & scheduler, Handle const & handle,
    typename GenericCallback<Handle>::Callback const & cb, int eventMask)
    : scheduler_(&scheduler), fd_(retrieve_filehandle(handle)), mask_(eventMask & EV_ALL)
{
    scheduler.add(handle, cb, eventMask);
}

inline vorn::Scheduler::Registration::operator bool() const
{
    return scheduler_ != nullptr;
}

inline vorn::Scheduler::TimerId vorn::Scheduler::Timer::id() const
{
    return id_;
}
