#ifndef VORN_SCHEDULER_SCHEDULER_HPP
#define VORN_SCHEDULER_SCHEDULER_HPP

#include "Utils/MicroTime.hpp"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>
#include <sys/epoll.h>

namespace vorn {

    namespace detail { struct SchedulerTester; }

    // An event loop: level-triggered epoll over registered descriptors, plus one-shot
    // timers. Everything runs on the thread that calls process(). The monitor's objects
    // are given the one they run on; instance() is the process-wide one.
    //
    // A wait takes up to MaxEvents ready descriptors and dispatches them in the order
    // the kernel gave them, which for level-triggered descriptors turns round the ready
    // ones: a descriptor reported goes behind the others still ready. terminate() is
    // looked at after every callback, so that the rest of a wait's events wait for the
    // next process(). An event left from a wait whose descriptor a callback has removed
    // (or removed and registered again) meanwhile is not dispatched.
    //
    // Timers run in deadline order, equal deadlines in the order they were queued.
    // timeout() returns an id that cancel() takes until the timer starts running; a
    // cancelled timer's callback goes at once, with whatever it holds, and never runs.
    // Deadlines and waits are on CLOCK_MONOTONIC (monotonicNow()): setting the time of
    // day moves no timer. A wait for a deadline is rounded up to whole milliseconds, so
    // the loop sleeps past the deadline once instead of polling through its last
    // millisecond.
    //
    // Registration and Timer are owners: a descriptor's slots or a pending timer that
    // end with the object holding them.
    //
    // Rules where epoll alone would leave the loop stuck or unsafe:
    // - A hang-up or error that no set slot takes suspends the descriptor's kernel
    //   registration (EPOLL_CTL_DEL) while its table entry and callbacks stay, since
    //   epoll would report the condition again on every wait. The next add() or
    //   remove() for that descriptor registers it again with the entry's kinds. A
    //   descriptor with only a read or write interest that hangs up this way thus goes
    //   quiet until its owner looks at it again: set cb_hup/cb_err (or EV_ALL) to hear
    //   of such conditions.
    // - Consequently a table entry may lack a kernel registration: a modification that
    //   finds none (ENOENT) adds it, and a deletion that finds none succeeds.
    // - A callback may remove or replace its own slot, its whole entry, or other
    //   entries: the running callable is kept until it returns, and the two-callback
    //   hang-up row does not call into an entry erased by its first callback.
    // - An event the table cannot take (no entry, or an empty read/prio/write slot:
    //   only after a failed epoll_ctl) brings the kernel registration back in line with
    //   the table; when that fails too, process() throws the SystemException.
    // - The callbacks that remove() clears or add() replaces, with their handle copies,
    //   go after the kernel call: dropping the last copy closes the descriptor, which
    //   must not make the deletion fail.
    // - process() must not be called from its own callbacks (an assertion), and add()
    //   and timeout() take no empty callback (an assertion).
    // - Waits are clamped to INT_MAX ms; a timer delay past the end of the clock
    //   saturates at the largest MicroTime instead of wrapping into the past.
    // - Deregister a handle before closing it: the table finds entries by descriptor.
    //
    // The loop can run again after process() returns (by terminate() or an exception):
    // each process() starts with terminate() undone, and the descriptors and pending
    // timers left from the previous run stay, to fire in the next. An owner that does
    // not outlive the run removes its descriptors and cancels its timers.
    class Scheduler : boost::noncopyable
    {
    public:
        // Event kinds, single values and masks; not the epoll bit values.
        enum EventId { EV_NONE = 0, EV_READ = 1, EV_PRIO = 2, EV_WRITE = 4, EV_HUP = 8,
                       EV_ERR = 16, EV_ALL = 31 };

        typedef boost::function<void (EventId)> SimpleCallback;   ///< a stored slot
        typedef boost::function<void ()> TimerCallback;           ///< a timer's callback
        typedef std::uint64_t TimerId;  ///< names one queued timer; 0 names none

        // The callback form add() takes for a handle of type Handle.
        template <class Handle>
        struct GenericCallback
        {
            typedef boost::function<void (Handle const &, EventId)> Callback;
        };

        // The callbacks of one registered descriptor; empty slots are unset.
        struct EventSpec
        {
            SimpleCallback cb_read;     ///< EV_READ, requests EPOLLIN
            SimpleCallback cb_prio;     ///< EV_PRIO, requests EPOLLPRI
            SimpleCallback cb_write;    ///< EV_WRITE, requests EPOLLOUT
            SimpleCallback cb_hup;      ///< EV_HUP, requests EPOLLHUP
            SimpleCallback cb_err;      ///< EV_ERR, requests EPOLLERR
            std::uint32_t serial = 0;   ///< the entry's registration, carried by its reports

            int epollMask() const;      ///< the epoll bits of the set slots
        };

        // One queued timer as the heap holds it, its callback in its slot; dead once the
        // slot holds it no more. Ordered so that the earliest, and of equal deadlines the
        // first queued, is greatest.
        struct TimerSpec
        {
            TimerSpec();                                    ///< deadline 0, seq 0, slot 0
            TimerSpec(MicroTime timeout, std::uint64_t seq = 0, std::uint32_t slot = 0);
            bool operator<(TimerSpec const & other) const;  ///< this one runs later

            MicroTime timeout;          ///< absolute deadline, on monotonicNow()
            std::uint64_t seq;          ///< queueing order: breaks ties between deadlines
            std::uint32_t slot;         ///< where the callback and the heap position are
        };

        static constexpr unsigned MaxEvents = 64;   ///< events one wait takes at most

        class Registration;
        class Timer;

        Scheduler();                    ///< a loop of its own; throws SystemException
        ~Scheduler();                   ///< closes its epoll descriptor

        static Scheduler & instance();  ///< the process-wide scheduler, created on first use

        // Registers cb for every kind in eventMask on the handle's descriptor; the stored
        // callbacks hold a copy of the handle. Throws SystemException if epoll refuses.
        template <class Handle>
        void add(Handle const & handle, typename GenericCallback<Handle>::Callback const & cb,
                 int eventMask);
        // Clears the slots of eventMask; with none left the entry and its handle copies go.
        template <class Handle>
        void remove(Handle const & handle, int eventMask);

        void process();                 ///< runs the loop until terminate(); throws EINTR
        void run();                     ///< process(), resuming a wait a signal interrupts
        void terminate();               ///< process() returns at its next check

        // Runs cb in the first pass at or after timeout milliseconds from now; the id
        // is for cancel() and never 0.
        TimerId timeout(unsigned long timeout, TimerCallback const & cb);
        // Takes a pending timer out of the queue and releases its callback before
        // returning; true if it was pending. False, with no effect, for 0, an id already
        // cancelled, or a timer that ran; false for the running timer itself too, which
        // is then not queued again should its callback throw (its callable goes when it
        // returns).
        bool cancel(TimerId id);

    private:
        typedef std::map<int, EventSpec> FdTable;

        // What a slot holds; SlotCancelled: a running timer that cancel() was given.
        enum SlotState : std::uint32_t { SlotFree, SlotPending, SlotRunning, SlotCancelled };
        static constexpr std::uint32_t noSlot = 0xffffffffu;    ///< ends the free list

        // A timer's callback and state; a TimerId is the slot's gen and index (a stale id
        // could name a timer again only after 2^32 reuses of its slot). In a deque:
        // growing it moves no slot, so no callback is copied and no reference to a slot
        // goes stale when a callback queues timers.
        struct TimerSlot
        {
            TimerCallback cb;
            std::uint64_t seq = 0;      ///< of its timer: a heap entry with another is dead
            std::uint32_t gen = 1;      ///< the id's high half, never 0; new on each release
            SlotState state = SlotFree; ///< what the slot holds
            std::uint32_t nextFree = noSlot;    ///< the free list, while released
        };

        void do_add(int fd, SimpleCallback const & cb, int eventMask);
        void do_remove(int fd, int eventMask);

        TimerId i_queue(MicroTime deadline, TimerCallback const & cb); ///< next in queueing order
        void i_runTimers(MicroTime t);                  ///< the timer phase of one pass
        std::uint32_t i_takeSlot(TimerCallback const & cb);  ///< a slot holding a copy of cb
        void i_releaseSlot(std::uint32_t slot);         ///< to the free list, a new gen
        bool i_isLive(TimerSpec const & spec) const;    ///< its timer is still pending
        void i_trimTop();                               ///< pops dead entries off the top
        void i_sweep();                                 ///< drops every dead entry
        void i_dispatch(int fd, unsigned events);       ///< one epoll report
        void i_dispatch(int fd, FdTable::iterator i, unsigned events);  ///< the same, its entry found
        void i_dispatchReported(epoll_data_t data, unsigned events);   ///< one of a wait's reports
        void i_call(SimpleCallback & slot, EventId id); ///< runs a slot, keeping it alive
        void i_clear(SimpleCallback & slot, SimpleCallback & into); ///< moves a slot's callable out
        void i_erase(FdTable::iterator i);              ///< drops an entry whose slots are clear
        void i_register(int fd, int mask, bool isNew, std::uint32_t serial);  ///< sets the kernel mask of an entry
        void i_unregister(int fd);                      ///< EPOLL_CTL_DEL, absent is fine

        FdTable fdTable_;
        std::vector<TimerSpec> timerHeap_;  ///< binary heap, earliest at 0, dead entries too
        std::size_t deadTimers_;        ///< the dead entries in timerHeap_
        std::deque<TimerSlot> timerSlots_;  ///< by the index in a TimerId; never shrinks
        std::uint32_t freeSlot_;        ///< head of the released slots, or noSlot
        std::uint64_t timerSeq_;        ///< the seq of the next queued timer
        int epollFd_;
        bool terminate_;
        bool resume_;                   ///< run(): an interrupted wait is waited again
        std::uint32_t nextSerial_;      ///< of the next new entry: tells a stale report
        std::vector<int> erased_;       ///< descriptors whose entry went during this wait's dispatch

        SimpleCallback * running_;      ///< the slot being called, until cleared
        SimpleCallback * parked_;       ///< where a cleared running callable waits
        EventSpec const * dispatching_; ///< the entry being dispatched, null once erased
        bool processing_;               ///< process() is running: it does not nest

        friend struct detail::SchedulerTester;
    };

    // The slots one add() set on a descriptor, removed when this goes (or on reset()).
    // Removal clears the slots of its mask, whoever set them last.
    class Scheduler::Registration
    {
    public:
        Registration();                 ///< holds nothing
        template <class Handle>         ///< add(handle, cb, eventMask) on scheduler
        Registration(Scheduler & scheduler, Handle const & handle,
                     typename GenericCallback<Handle>::Callback const & cb, int eventMask);
        Registration(Registration && other) noexcept;  ///< takes other's; other holds nothing
        Registration & operator=(Registration && other) noexcept;  ///< resets, then takes other's
        ~Registration();                ///< reset()

        void reset() noexcept;          ///< removes the slots now, if still held
        explicit operator bool() const; ///< slots held

    private:
        Scheduler * scheduler_;
        int fd_;
        int mask_;
    };

    // A pending timer, cancelled when this goes (or on reset()).
    class Scheduler::Timer
    {
    public:
        Timer();                        ///< holds nothing
        Timer(Scheduler & scheduler, unsigned long ms, TimerCallback const & cb);  ///< timeout()
        Timer(Timer && other) noexcept;                 ///< takes other's; other holds nothing
        Timer & operator=(Timer && other) noexcept;     ///< resets, then takes other's
        ~Timer();                       ///< reset()

        void reset() noexcept;          ///< cancels the timer if it is still pending
        TimerId id() const;             ///< the timer's id, 0 when none is held

    private:
        Scheduler * scheduler_;
        TimerId id_;
    };

}

#include "Scheduler/Scheduler.inl"

#endif
