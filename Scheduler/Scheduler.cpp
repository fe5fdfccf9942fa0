#include "Scheduler/Scheduler.hpp"
#include "Utils/Assert.hpp"
#include "Utils/Exception.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/epoll.h>
#include <unistd.h>

int vorn::detail::epollTimeout(MicroTime remaining)
{
    // Up, so that the wait ends past the deadline: a shorter one wakes the loop early,
    // and in the last millisecond it would wait 0 ms again and again.
    MicroTime ms = remaining / 1000 + (remaining % 1000 != 0);
    return ms > MicroTime(INT_MAX) ? INT_MAX : int(ms);
}

vorn::MicroTime vorn::detail::timerDeadline(MicroTime now, unsigned long ms)
{
    MicroTime const max = ~MicroTime(0);
    if (ms > (max - now) / 1000)
        return max;
    return now + MicroTime(ms) * 1000;
}

namespace {

    // The slots in the order of the EventId bits.
    vorn::Scheduler::SimpleCallback vorn::Scheduler::EventSpec::* const slotOf[] = {
        &vorn::Scheduler::EventSpec::cb_read, &vorn::Scheduler::EventSpec::cb_prio,
        &vorn::Scheduler::EventSpec::cb_write, &vorn::Scheduler::EventSpec::cb_hup,
        &vorn::Scheduler::EventSpec::cb_err,
    };
    constexpr int eventKinds = int(sizeof slotOf / sizeof slotOf[0]);
    static_assert(vorn::Scheduler::EV_ALL == (1 << eventKinds) - 1, "a slot for every event kind");

}

int vorn::Scheduler::EventSpec::epollMask() const
{
    return (cb_read ? int(EPOLLIN) : 0) | (cb_prio ? int(EPOLLPRI) : 0)
        | (cb_write ? int(EPOLLOUT) : 0) | (cb_hup ? int(EPOLLHUP) : 0)
        | (cb_err ? int(EPOLLERR) : 0);
}

vorn::Scheduler & vorn::Scheduler::instance()
{
    static Scheduler scheduler;
    return scheduler;
}

vorn::Scheduler::Scheduler()
    : deadTimers_(0), freeSlot_(noSlot), timerSeq_(0), epollFd_(epoll_create1(EPOLL_CLOEXEC)),
      terminate_(false), resume_(false), nextSerial_(1), running_(nullptr), parked_(nullptr),
      dispatching_(nullptr), processing_(false)
{
    if (epollFd_ < 0)
        throw SystemException(errno);
    erased_.reserve(MaxEvents);
}

vorn::Scheduler::~Scheduler()
{
    ::close(epollFd_);
}

vorn::Scheduler::TimerId vorn::Scheduler::timeout(unsigned long timeout,
                                                  TimerCallback const & cb)
{
    VORN_ASSERT(cb, "queueing a timer without callback");
    return i_queue(detail::timerDeadline(monotonicNow(), timeout), cb);
}

// Lazy deletion rather than an indexed heap: keeping every entry's heap position in its
// slot costs a store to a scattered slot at each level of every sift, which nearly
// doubled the cost of a timer queued and run (bench_scheduler). A cancelled entry stays
// in the heap, dead (its slot released or holding a later timer), until it reaches the
// top or until dead entries outnumber live ones: then one sweep drops them all, so a
// cancel is amortized O(1), queueing and running stay O(log n), and the heap holds at
// most twice the pending timers (past a small floor). The callback goes at cancel time
// all the same: it lives in the slot, not in the heap.

bool vorn::Scheduler::cancel(TimerId id)
{
    std::uint32_t const index = std::uint32_t(id), gen = std::uint32_t(id >> 32);
    if (index >= timerSlots_.size() || timerSlots_[index].gen != gen)
        return false;
    TimerSlot & slot = timerSlots_[index];
    if (slot.state == SlotRunning)
        slot.state = SlotCancelled;
    if (slot.state != SlotPending)
        return false;
    // Destroyed last, on the way out: what it holds may queue or cancel timers as it goes.
    TimerCallback cb;
    cb.swap(slot.cb);
    i_releaseSlot(index);
    ++deadTimers_;
    if (deadTimers_ > 32 && deadTimers_ > timerHeap_.size() / 2)
        i_sweep();
    return true;
}

vorn::Scheduler::TimerId vorn::Scheduler::i_queue(MicroTime deadline, TimerCallback const & cb)
{
    std::uint32_t const index = i_takeSlot(cb);
    try {
        timerHeap_.push_back(TimerSpec(deadline, timerSeq_, index));
    }
    catch (...) {
        TimerCallback copy;
        copy.swap(timerSlots_[index].cb);
        i_releaseSlot(index);
        throw;
    }
    std::push_heap(timerHeap_.begin(), timerHeap_.end());
    TimerSlot & slot = timerSlots_[index];
    slot.seq = timerSeq_++;
    slot.state = SlotPending;
    return TimerId(slot.gen) << 32 | index;
}

std::uint32_t vorn::Scheduler::i_takeSlot(TimerCallback const & cb)
{
    std::uint32_t index = freeSlot_;
    if (index != noSlot)
        freeSlot_ = timerSlots_[index].nextFree;
    else {
        VORN_ASSERT(timerSlots_.size() < noSlot, "timer slots exhausted");
        timerSlots_.emplace_back();
        index = std::uint32_t(timerSlots_.size() - 1);
    }
    try {
        timerSlots_[index].cb = cb;
    }
    catch (...) {
        i_releaseSlot(index);
        throw;
    }
    return index;
}

void vorn::Scheduler::i_releaseSlot(std::uint32_t index)
{
    // Its callback is already moved out by the caller, to be destroyed once the queue
    // is consistent again.
    TimerSlot & slot = timerSlots_[index];
    slot.state = SlotFree;
    if (++slot.gen == 0)
        slot.gen = 1;
    slot.nextFree = freeSlot_;
    freeSlot_ = index;
}

bool vorn::Scheduler::i_isLive(TimerSpec const & spec) const
{
    TimerSlot const & slot = timerSlots_[spec.slot];
    return slot.state == SlotPending && slot.seq == spec.seq;
}

void vorn::Scheduler::i_trimTop()
{
    while (! timerHeap_.empty() && ! i_isLive(timerHeap_.front())) {
        std::pop_heap(timerHeap_.begin(), timerHeap_.end());
        timerHeap_.pop_back();
        --deadTimers_;
    }
}

void vorn::Scheduler::i_sweep()
{
    timerHeap_.erase(std::remove_if(timerHeap_.begin(), timerHeap_.end(),
                                    [this](TimerSpec const & spec) { return ! i_isLive(spec); }),
                     timerHeap_.end());
    std::make_heap(timerHeap_.begin(), timerHeap_.end());
    deadTimers_ = 0;
}

void vorn::Scheduler::do_add(int fd, SimpleCallback const & cb, int eventMask)
{
    FdTable::iterator i = fdTable_.find(fd);
    bool isNew = i == fdTable_.end();
    if (isNew) {
        i = fdTable_.insert(std::make_pair(fd, EventSpec())).first;
        i->second.serial = nextSerial_++;
    }
    EventSpec & spec = i->second;
    EventSpec replaced;         // released after the kernel call, as in do_remove()
    for (int bit = 0; bit < eventKinds; ++bit)
        if (eventMask & (1 << bit)) {
            i_clear(spec.*slotOf[bit], replaced.*slotOf[bit]);
            spec.*slotOf[bit] = cb;
        }
    i_register(fd, spec.epollMask(), isNew, spec.serial);
}

void vorn::Scheduler::do_remove(int fd, int eventMask)
{
    FdTable::iterator i = fdTable_.find(fd);
    if (i == fdTable_.end())
        return;
    EventSpec & spec = i->second;
    // The cleared callbacks, and the handle copies in them, go only after the kernel
    // call: the last copy closes the descriptor, and the deletion would then fail.
    EventSpec cleared;
    for (int bit = 0; bit < eventKinds; ++bit)
        if (eventMask & (1 << bit))
            i_clear(spec.*slotOf[bit], cleared.*slotOf[bit]);
    int mask = spec.epollMask();
    std::uint32_t const serial = spec.serial;
    if (mask == 0)
        i_erase(i);
    i_register(fd, mask, false, serial);
}

void vorn::Scheduler::i_register(int fd, int mask, bool isNew, std::uint32_t serial)
{
    if (mask == 0) {
        i_unregister(fd);
        return;
    }
    struct epoll_event ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.events = mask;
    ev.data.u64 = std::uint64_t(serial) << 32 | std::uint32_t(fd);
    if (epoll_ctl(epollFd_, isNew ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev) == 0)
        return;
    // The kernel's view differs from the table's (a suspended or half-failed
    // registration): try the other operation before giving up.
    if ((isNew && errno == EEXIST) || (! isNew && errno == ENOENT))
        if (epoll_ctl(epollFd_, isNew ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) == 0)
            return;
    throw SystemException(errno);
}

void vorn::Scheduler::i_unregister(int fd)
{
    struct epoll_event ev;
    std::memset(&ev, 0, sizeof(ev));
    if (epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, &ev) < 0 && errno != ENOENT)
        throw SystemException(errno);
}

void vorn::Scheduler::i_clear(SimpleCallback & slot, SimpleCallback & into)
{
    // The call in progress runs on the heap object the slot points to; swapping hands
    // that object on without moving it, and the parking place keeps it until the call
    // returns.
    if (&slot == running_) {
        parked_->swap(slot);
        running_ = nullptr;
    }
    else
        into.swap(slot);
}

void vorn::Scheduler::i_erase(FdTable::iterator i)
{
    // Only called with every slot already cleared (and a running one parked).
    if (&i->second == dispatching_)
        dispatching_ = nullptr;
    if (processing_ && erased_.size() < erased_.capacity())
        erased_.push_back(i->first);
    else if (processing_)
        erased_.clear(), erased_.push_back(-1);     // too many to name: skip what has no entry
    fdTable_.erase(i);
}

namespace {

    // Puts a member back to its value on every way out of a scope.
    template <class T>
    struct Restore
    {
        Restore(T & ref, T value) : ref_(ref), old_(ref) { ref_ = value; }
        ~Restore() { ref_ = old_; }
        T & ref_;
        T old_;
    };

}

void vorn::Scheduler::process()
{
    VORN_ASSERT(! processing_, "process() called from one of its callbacks");
    Restore<bool> processing(processing_, true);
    terminate_ = false;
    while (! terminate_) {
        MicroTime t = monotonicNow();
        i_runTimers(t);
        if (terminate_)
            return;
        i_trimTop();
        int wait = timerHeap_.empty() ? -1 : detail::epollTimeout(timerHeap_[0].timeout - t);
        struct epoll_event events[MaxEvents];
        int n = epoll_wait(epollFd_, events, int(MaxEvents), wait);
        if (n < 0 && errno == EINTR && resume_)
            continue;           // run(): the timers are looked at again, then the wait resumes
        if (n < 0)
            throw SystemException(errno);
        erased_.clear();
        for (int k = 0; k < n && ! terminate_; ++k)
            i_dispatchReported(events[k].data, events[k].events);
    }
}

void vorn::Scheduler::run()
{
    // A stop and continue, or a debugger attaching, interrupts the wait: it is resumed
    // where it failed, nothing thrown.
    Restore<bool> resume(resume_, true);
    process();
}

void vorn::Scheduler::i_dispatchReported(epoll_data_t data, unsigned events)
{
    int const fd = int(std::uint32_t(data.u64));
    std::uint32_t const serial = std::uint32_t(data.u64 >> 32);
    FdTable::iterator const i = fdTable_.find(fd);
    if (i != fdTable_.end() && serial != 0 && i->second.serial != serial)
        return;                 // of an entry that went in this wait: its successor reports itself
    if (i == fdTable_.end() && ! erased_.empty()
        && (erased_.front() == -1 || std::find(erased_.begin(), erased_.end(), fd) != erased_.end()))
        return;                 // removed by an earlier callback of this wait
    i_dispatch(fd, i, events);
}

void vorn::Scheduler::i_runTimers(MicroTime t)
{
    while (! timerHeap_.empty() && timerHeap_.front().timeout <= t) {
        // Out of the queue before it runs, so that it may queue and cancel timers; the
        // slot stays taken, under its id, until the callback returns.
        TimerSpec const top = timerHeap_.front();
        std::pop_heap(timerHeap_.begin(), timerHeap_.end());
        timerHeap_.pop_back();
        if (! i_isLive(top)) {
            --deadTimers_;
            continue;
        }
        TimerSlot & slot = timerSlots_[top.slot];
        slot.state = SlotRunning;
        TimerCallback cb;
        cb.swap(slot.cb);
        try {
            cb();
        }
        catch (...) {
            // Back in its old place, under its id: ahead of the timers queued after it.
            // Not if it cancelled itself.
            if (slot.state == SlotRunning) {
                slot.cb.swap(cb);
                slot.state = SlotPending;
                try {
                    timerHeap_.push_back(top);
                }
                catch (...) {
                    cb.swap(slot.cb);
                    i_releaseSlot(top.slot);
                    throw;
                }
                std::push_heap(timerHeap_.begin(), timerHeap_.end());
            }
            else
                i_releaseSlot(top.slot);
            throw;
        }
        i_releaseSlot(top.slot);
    }
}

void vorn::Scheduler::i_dispatch(int fd, unsigned events)
{
    i_dispatch(fd, fdTable_.find(fd), events);
}

void vorn::Scheduler::i_dispatch(int fd, FdTable::iterator i, unsigned events)
{
    if (i == fdTable_.end()) {
        // Left in the kernel by a failed deletion: finish the deletion.
        i_unregister(fd);
        return;
    }
    EventSpec & spec = i->second;
    Restore<EventSpec const *> dispatching(dispatching_, &spec);

    SimpleCallback * slot = nullptr;
    EventId id = EV_NONE;
    if (events & EPOLLIN)
        slot = &spec.cb_read, id = EV_READ;
    else if (events & EPOLLPRI)
        slot = &spec.cb_prio, id = EV_PRIO;
    else if (events & EPOLLOUT)
        slot = &spec.cb_write, id = EV_WRITE;
    if (slot) {
        if (*slot)
            i_call(*slot, id);
        else
            // Reported although not requested: the kernel mask is stale after a failed
            // epoll_ctl. Set it again from the table.
            i_register(fd, spec.epollMask(), false, spec.serial);
        return;
    }

    if ((events & EPOLLHUP) && spec.cb_hup)
        i_call(spec.cb_hup, EV_HUP);
    else if ((events & EPOLLHUP) && (events & EPOLLERR) && (spec.cb_write || spec.cb_read)) {
        if (spec.cb_write)
            i_call(spec.cb_write, EV_HUP);
        if (dispatching_ && spec.cb_read)
            i_call(spec.cb_read, EV_HUP);
    }
    else if (! (events & EPOLLHUP) && (events & EPOLLERR) && spec.cb_err)
        i_call(spec.cb_err, EV_ERR);
    else
        // Nobody takes this condition, and epoll would report it on every wait.
        i_unregister(fd);
}

void vorn::Scheduler::i_call(SimpleCallback & slot, EventId id)
{
    SimpleCallback parked;
    Restore<SimpleCallback *> running(running_, &slot);
    Restore<SimpleCallback *> parking(parked_, &parked);
    slot(id);
}

vorn::Scheduler::Registration::Registration()
    : scheduler_(nullptr), fd_(-1), mask_(0)
{}

vorn::Scheduler::Registration::Registration(Registration && other) noexcept
    : scheduler_(other.scheduler_), fd_(other.fd_), mask_(other.mask_)
{
    other.scheduler_ = nullptr;
}

vorn::Scheduler::Registration &
vorn::Scheduler::Registration::operator=(Registration && other) noexcept
{
    if (this != &other) {
        reset();
        scheduler_ = other.scheduler_;
        fd_ = other.fd_;
        mask_ = other.mask_;
        other.scheduler_ = nullptr;
    }
    return *this;
}

vorn::Scheduler::Registration::~Registration()
{
    reset();
}

void vorn::Scheduler::Registration::reset() noexcept
{
    Scheduler * const s = scheduler_;
    scheduler_ = nullptr;
    if (! s)
        return;
    try {
        s->do_remove(fd_, mask_);
    }
    catch (...) {
        // Only a kernel set already out of line with the table refuses a deletion; the
        // entry is gone all the same, and its reports are dropped.
    }
}

vorn::Scheduler::Timer::Timer()
    : scheduler_(nullptr), id_(0)
{}

vorn::Scheduler::Timer::Timer(Scheduler & scheduler, unsigned long ms, TimerCallback const & cb)
    : scheduler_(&scheduler), id_(scheduler.timeout(ms, cb))
{}

vorn::Scheduler::Timer::Timer(Timer && other) noexcept
    : scheduler_(other.scheduler_), id_(other.id_)
{
    other.scheduler_ = nullptr;
    other.id_ = 0;
}

vorn::Scheduler::Timer & vorn::Scheduler::Timer::operator=(Timer && other) noexcept
{
    if (this != &other) {
        reset();
        scheduler_ = other.scheduler_;
        id_ = other.id_;
        other.scheduler_ = nullptr;
        other.id_ = 0;
    }
    return *this;
}

vorn::Scheduler::Timer::~Timer()
{
    reset();
}

void vorn::Scheduler::Timer::reset() noexcept
{
    if (scheduler_)
        scheduler_->cancel(id_);
    scheduler_ = nullptr;
    id_ = 0;
}
