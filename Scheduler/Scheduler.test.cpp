#include "Scheduler/Scheduler.hpp"
#include "Socket/FileHandle.hpp"
#include "Utils/Exception.hpp"
#include "Utils/impl/inheritedFds.hpp"
#include "Utils/impl/membind.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

// Every epoll_wait of the scheduler comes through here, so that a test sees how many
// waits a loop made and with which time-outs. Fixed storage: nothing allocates here.
namespace {
    unsigned const maxWaits = 4096;
    int waitTimeouts[maxWaits];
    unsigned waitCount = 0;

    int waitAt(unsigned i) { return i < maxWaits ? waitTimeouts[i] : INT_MIN; }

    // Waits that may sleep: those with a time-out of 0 only poll.
    unsigned sleepingWaits()
    {
        unsigned n = 0;
        for (unsigned i = 0; i < waitCount && i < maxWaits; ++i)
            n += waitTimeouts[i] != 0;
        return n;
    }
}

extern "C" int epoll_wait(int epfd, struct epoll_event * events, int maxevents, int timeout)
{
    if (waitCount < maxWaits)
        waitTimeouts[waitCount] = timeout;
    ++waitCount;
    return int(::syscall(SYS_epoll_pwait, epfd, events, maxevents, timeout, nullptr, _NSIG / 8));
}

// The time of day comes through here too, so that a test can set the wall clock forward
// or back without touching the system's.
namespace {
    long long wallOffsetUs = 0;
}

extern "C" int gettimeofday(struct timeval * tv, void *) noexcept
{
    struct timespec ts;
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return -1;
    long long us = (long long)(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 + wallOffsetUs;
    tv->tv_sec = time_t(us / 1000000);
    tv->tv_usec = suseconds_t(us % 1000000);
    return 0;
}

namespace vorn {
namespace detail {

    struct SchedulerTester
    {
        static Scheduler & s() { return Scheduler::instance(); }
        static int epollFd() { return s().epollFd_; }
        static void dispatch(int fd, unsigned events) { s().i_dispatch(fd, events); }
        static std::size_t entries() { return s().fdTable_.size(); }
        static std::size_t timers() { return s().timerHeap_.size() - s().deadTimers_; }
        static std::size_t heapSize() { return s().timerHeap_.size(); }
        static MicroTime nextDeadline()
        {
            s().i_trimTop();
            return s().timerHeap_.front().timeout;
        }
        static Scheduler::TimerId queueAt(MicroTime deadline, Scheduler::TimerCallback const & cb)
        {
            return s().i_queue(deadline, cb);
        }
        // Back to empty after a failed test, so that the next one starts clean.
        static void reset()
        {
            for (auto const & entry : s().fdTable_) {
                struct epoll_event ev = {};
                ::epoll_ctl(epollFd(), EPOLL_CTL_DEL, entry.first, &ev);
            }
            s().fdTable_.clear();
            // Released as cancel() would, so that ids from before stay stale.
            for (Scheduler::TimerSpec const & spec : s().timerHeap_)
                if (s().i_isLive(spec)) {
                    s().timerSlots_[spec.slot].cb.clear();
                    s().i_releaseSlot(spec.slot);
                }
            s().timerHeap_.clear();
            s().deadTimers_ = 0;
        }
    };

}}

namespace {

    using vorn::Scheduler;
    typedef vorn::detail::SchedulerTester Tester;

    Scheduler & sched() { return Scheduler::instance(); }

    struct Handle : vorn::FileHandle
    {
        explicit Handle(int fd)
            : FileHandle(std::unique_ptr<vorn::FileBody>(new vorn::FileBody(fd))) {}
        using FileHandle::body;
        using FileHandle::fd;
    };

    std::array<int, 2> fdPair(bool socket)
    {
        std::array<int, 2> fds{ { -1, -1 } };
        int rv = socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds.data()) : ::pipe(fds.data());
        if (rv != 0) {
            ADD_FAILURE() << "no descriptor pair: errno " << errno;
        }
        return fds;
    }

    struct Pipe
    {
        Pipe() : Pipe(fdPair(false)) {}
        Handle r, w;
    private:
        explicit Pipe(std::array<int, 2> fds) : r(fds[0]), w(fds[1]) {}
    };

    // Two connected ends: both writable, each readable once the other wrote.
    struct Pair
    {
        Pair() : Pair(fdPair(true)) {}
        Handle a, b;
    private:
        explicit Pair(std::array<int, 2> fds) : a(fds[0]), b(fds[1]) {}
    };

    void put(vorn::FileHandle const & h, int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(::write(h.fd(), "x", 1), 1);
        }
    }

    void take(vorn::FileHandle const & h)
    {
        char c;
        EXPECT_EQ(::read(h.fd(), &c, 1), 1);
    }

    bool isOpen(int fd)
    {
        return ::fcntl(fd, F_GETFD) != -1;
    }

    // The kernel's event mask for fd in the scheduler's epoll set, -1 when absent.
    int registeredMask(int fd)
    {
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(Tester::epollFd()));
        std::string line;
        while (std::getline(info, line)) {
            std::istringstream in(line);
            std::string tag, evtag;
            int tfd;
            unsigned events;
            if (in >> tag >> tfd >> evtag >> std::hex >> events && tag == "tfd:" && tfd == fd)
                return int(events & (EPOLLIN | EPOLLPRI | EPOLLOUT | EPOLLERR | EPOLLHUP));
        }
        return -1;
    }

    int const alwaysOn = EPOLLERR | EPOLLHUP;   // the kernel adds these to every mask

    struct Call
    {
        std::string slot;
        Scheduler::EventId id;
        bool operator==(Call const & o) const { return slot == o.slot && id == o.id; }
    };
    std::ostream & operator<<(std::ostream & os, Call const & c)
    {
        return os << c.slot << ":" << int(c.id);
    }
    typedef std::vector<Call> Calls;

    typedef Scheduler::GenericCallback<Handle>::Callback HandleCallback;

    HandleCallback record(Calls & calls, std::string slot)
    {
        return [&calls, slot](Handle const &, Scheduler::EventId id) {
            calls.push_back(Call{ slot, id });
        };
    }

    // Records, then removes the whole entry and ends the loop.
    HandleCallback recordLast(Calls & calls, std::string slot)
    {
        return [&calls, slot](Handle const & h, Scheduler::EventId id) {
            calls.push_back(Call{ slot, id });
            sched().remove(h, Scheduler::EV_ALL);
            sched().terminate();
        };
    }

    // Ends the loop after ms milliseconds.
    void runFor(unsigned long ms)
    {
        sched().timeout(ms, [] { sched().terminate(); });
        sched().process();
    }

    volatile sig_atomic_t alarms = 0;
    extern "C" void countAlarm(int) { ++alarms; }

    // One SIGALRM after ms milliseconds, with a handler that lets the wait fail with EINTR.
    struct AlarmAfter
    {
        explicit AlarmAfter(int ms)
        {
            alarms = 0;
            struct sigaction sa = {};
            sa.sa_handler = countAlarm;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = 0;
            EXPECT_EQ(::sigaction(SIGALRM, &sa, &old_), 0);
            struct itimerval tv = {};
            tv.it_value.tv_sec = ms / 1000;
            tv.it_value.tv_usec = (ms % 1000) * 1000;
            EXPECT_EQ(::setitimer(ITIMER_REAL, &tv, nullptr), 0);
        }
        ~AlarmAfter()
        {
            struct itimerval off = {};
            ::setitimer(ITIMER_REAL, &off, nullptr);
            ::sigaction(SIGALRM, &old_, nullptr);
        }
        struct sigaction old_;
    };

    // The err of the SystemException that ends process(), 0 when it returns normally.
    int processErrno(std::string * what = nullptr)
    {
        try {
            sched().process();
        }
        catch (vorn::SystemException const & e) {
            if (what)
                *what = e.what();
            return e.err;
        }
        return 0;
    }

    // A loop that never ends would hang the whole run: abort it with the test's name.
    // The thread blocks every signal, so that the alarms of a test reach the loop.
    class Watchdog
    {
    public:
        Watchdog()
        {
            sigset_t all, old;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &old);
            thread_ = std::thread([this] { watch(); });
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
        }
        ~Watchdog()
        {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                done_ = true;
            }
            cv_.notify_one();
            thread_.join();
        }

    private:
        void watch()
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (! cv_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) {
                std::fprintf(stderr, "%s: the loop did not end\n",
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
                std::abort();
            }
        }

        std::mutex mutex_;
        std::condition_variable cv_;
        bool done_ = false;
        std::thread thread_;
    };

    // Every test leaves the table and the timer queue empty.
    class SchedulerTest : public ::testing::Test
    {
    protected:
        void SetUp() override { waitCount = 0; }
        void TearDown() override
        {
            EXPECT_EQ(Tester::entries(), 0u) << "descriptors left registered";
            EXPECT_EQ(Tester::timers(), 0u) << "timers left queued";
            Tester::reset();
        }
        Watchdog watchdog_;
    };

}

TEST(SchedulerEventSpec, MaskOfSetSlots)
{
    Scheduler::EventSpec spec;
    EXPECT_EQ(spec.epollMask(), 0);
    int n = 0;
    auto cb = [&n](Scheduler::EventId) { ++n; };
    spec.cb_read = cb;
    EXPECT_EQ(spec.epollMask(), EPOLLIN);
    spec.cb_prio = cb;
    spec.cb_write = cb;
    EXPECT_EQ(spec.epollMask(), EPOLLIN | EPOLLPRI | EPOLLOUT);
    spec.cb_hup = cb;
    EXPECT_EQ(spec.epollMask(), EPOLLIN | EPOLLPRI | EPOLLOUT | EPOLLHUP);
    spec.cb_read.clear();
    spec.cb_err = cb;
    EXPECT_EQ(spec.epollMask(), EPOLLPRI | EPOLLOUT | EPOLLHUP | EPOLLERR);
}

TEST(SchedulerTimerSpec, LaterDeadlineIsLess)
{
    Scheduler::TimerSpec early(100), late(200), same(100);
    EXPECT_TRUE(late < early);
    EXPECT_FALSE(early < late);
    EXPECT_FALSE(early < same);
    Scheduler::TimerSpec big(~vorn::MicroTime(0));
    EXPECT_TRUE(big < late);
    Scheduler::TimerSpec first(100, 1), second(100, 2), laterFirst(200, 0);
    EXPECT_TRUE(second < first);
    EXPECT_FALSE(first < second);
    EXPECT_FALSE(first < Scheduler::TimerSpec(100, 1));
    EXPECT_TRUE(laterFirst < second) << "the deadline decides before the queueing order";
    EXPECT_FALSE(Scheduler::TimerSpec(100, 1, 7) < Scheduler::TimerSpec(100, 1, 3))
        << "the slot does not order";
}

TEST(SchedulerWait, TimeoutRoundsUpAndClamps)
{
    struct { vorn::MicroTime remaining; int ms; } const cases[] = {
        { 0, 0 }, { 1, 1 }, { 100, 1 }, { 999, 1 }, { 1000, 1 }, { 1001, 2 }, { 1999, 2 },
        { 5000, 5 },
        { vorn::MicroTime(INT_MAX - 1) * 1000 + 1, INT_MAX },
        { vorn::MicroTime(INT_MAX) * 1000, INT_MAX },
        { vorn::MicroTime(INT_MAX) * 1000 + 1, INT_MAX },
        { (vorn::MicroTime(INT_MAX) + 1) * 1000, INT_MAX },
        { vorn::MicroTime(UINT_MAX) * 1000, INT_MAX },
        { ~vorn::MicroTime(0) - 998, INT_MAX },
        { ~vorn::MicroTime(0), INT_MAX },
    };
    for (auto const & c : cases) {
        EXPECT_EQ(vorn::detail::epollTimeout(c.remaining), c.ms) << c.remaining;
    }
}

TEST(SchedulerWait, DeadlineIsExactAndSaturates)
{
    vorn::MicroTime const t = 1700000000000000ull, max = ~vorn::MicroTime(0);
    struct { vorn::MicroTime now; unsigned long ms; vorn::MicroTime deadline; } const cases[] = {
        { t, 0, t },
        { t, 10, t + 10000 },
        { t, 5000000, t + 5000000000ull },              // past 32 bits of microseconds
        { t, (max - t) / 1000, t + (max - t) / 1000 * 1000 },
        { t, (max - t) / 1000 + 1, max },
        { t, ULONG_MAX, max },
    };
    for (auto const & c : cases) {
        EXPECT_EQ(vorn::detail::timerDeadline(c.now, c.ms), c.deadline) << c.ms;
    }
}

TEST(SchedulerDeathTest, ProcessDoesNotNest)
{
    EXPECT_DEATH({
            sched().timeout(0, [] { sched().process(); });
            sched().process();
        }, "process\\(\\) called from one of its callbacks");
}

// Registration and removal

// A program started from a callback (a helper script, a compressor) gets no descriptor
// of the loop; a pipe opened without close-on-exec shows that the probe sees inheritance.
TEST_F(SchedulerTest, EpollDescriptorIsNotInheritedAcrossExec)
{
    int plain[2];
    ASSERT_EQ(::pipe(plain), 0);
    std::vector<int> held = vorn::test::inheritedAcrossExec({ Tester::epollFd(), plain[0] });
    ::close(plain[0]);
    ::close(plain[1]);
    EXPECT_EQ(held, std::vector<int>{ plain[0] });
}

TEST_F(SchedulerTest, AddAllSetsEverySlotAndRegistersEveryBit)
{
    Pipe p;
    std::vector<Scheduler::EventId> seen;
    sched().add(p.r, [&seen](Handle const &, Scheduler::EventId id) { seen.push_back(id); },
                Scheduler::EV_ALL);
    EXPECT_EQ(registeredMask(p.r.fd()), EPOLLIN | EPOLLPRI | EPOLLOUT | EPOLLERR | EPOLLHUP);
    unsigned const bits[] = { EPOLLIN, EPOLLPRI, EPOLLOUT, EPOLLHUP, EPOLLERR };
    for (unsigned b : bits)
        Tester::dispatch(p.r.fd(), b);
    EXPECT_EQ(seen, (std::vector<Scheduler::EventId>{ Scheduler::EV_READ, Scheduler::EV_PRIO,
                  Scheduler::EV_WRITE, Scheduler::EV_HUP, Scheduler::EV_ERR }));
    sched().remove(p.r, Scheduler::EV_ALL);
    EXPECT_EQ(registeredMask(p.r.fd()), -1);
}

TEST_F(SchedulerTest, SecondAddReplacesOnlyItsSlots)
{
    Pipe p;
    Calls calls;
    sched().add(p.r, record(calls, "first"), Scheduler::EV_READ | Scheduler::EV_WRITE);
    EXPECT_EQ(registeredMask(p.r.fd()), EPOLLIN | EPOLLOUT | alwaysOn);
    sched().add(p.r, record(calls, "second"), Scheduler::EV_WRITE);
    EXPECT_EQ(registeredMask(p.r.fd()), EPOLLIN | EPOLLOUT | alwaysOn);
    sched().add(p.r, record(calls, "third"), Scheduler::EV_PRIO);
    EXPECT_EQ(registeredMask(p.r.fd()), EPOLLIN | EPOLLPRI | EPOLLOUT | alwaysOn);
    EXPECT_EQ(Tester::entries(), 1u);
    Tester::dispatch(p.r.fd(), EPOLLOUT);
    Tester::dispatch(p.r.fd(), EPOLLIN);
    Tester::dispatch(p.r.fd(), EPOLLPRI);
    EXPECT_EQ(calls, (Calls{ { "second", Scheduler::EV_WRITE }, { "first", Scheduler::EV_READ },
                             { "third", Scheduler::EV_PRIO } }));
    sched().remove(p.r, Scheduler::EV_ALL);
}

TEST_F(SchedulerTest, RemoveClearsSlotsThenEntryAndHandleCopies)
{
    Pipe p;
    Calls calls;
    sched().add(p.r, record(calls, "rw"), Scheduler::EV_READ | Scheduler::EV_WRITE);
    EXPECT_EQ(p.r.body().refcount(), 3u);        // ours and one per set slot
    sched().remove(p.r, Scheduler::EV_READ);
    EXPECT_EQ(Tester::entries(), 1u);
    EXPECT_EQ(registeredMask(p.r.fd()), EPOLLOUT | alwaysOn);
    EXPECT_EQ(p.r.body().refcount(), 2u);
    Tester::dispatch(p.r.fd(), EPOLLOUT);
    EXPECT_EQ(calls, (Calls{ { "rw", Scheduler::EV_WRITE } }));
    sched().remove(p.r, Scheduler::EV_WRITE);
    EXPECT_EQ(Tester::entries(), 0u);
    EXPECT_EQ(registeredMask(p.r.fd()), -1);
    EXPECT_EQ(p.r.body().refcount(), 1u);
    EXPECT_NO_THROW(sched().remove(p.r, Scheduler::EV_ALL));     // no entry: nothing
    EXPECT_NO_THROW(sched().remove(p.w, Scheduler::EV_READ));    // never registered
}

TEST_F(SchedulerTest, RegisteredHandleKeepsDescriptorOpen)
{
    int fd;
    {
        Pipe p;
        fd = p.r.fd();
        sched().add(p.r, [](Handle const &, Scheduler::EventId) {}, Scheduler::EV_READ);
    }
    EXPECT_TRUE(isOpen(fd));
    // Entries are found by number: a handle that names the number without owning it.
    Handle byNumber(fd);
    sched().remove(byNumber, Scheduler::EV_ALL);
    EXPECT_FALSE(isOpen(fd));
    byNumber.fd(-1);
}

// The application registers member functions taking a plain FileHandle by value.
TEST_F(SchedulerTest, AcceptsCallbackForLessDerivedHandle)
{
    struct Reader
    {
        void onEvent(vorn::FileHandle h, Scheduler::EventId id) { fd = h.fd(); last = id; }
        int fd = -1;
        Scheduler::EventId last = Scheduler::EV_NONE;
    } reader;
    Pipe p;
    sched().add(p.r, vorn::membind(&Reader::onEvent, &reader), Scheduler::EV_READ);
    Tester::dispatch(p.r.fd(), EPOLLIN);
    EXPECT_EQ(reader.fd, p.r.fd());
    EXPECT_EQ(reader.last, Scheduler::EV_READ);
    sched().remove(p.r, Scheduler::EV_READ);
}

TEST_F(SchedulerTest, EpollRefusalThrowsAndKeepsTheEntry)
{
    int fd = ::open("/dev/null", O_RDONLY);     // epoll cannot watch it: EPERM
    ASSERT_GE(fd, 0);
    Handle h(fd);
    Calls calls;
    try {
        sched().add(h, record(calls, "read"), Scheduler::EV_READ);
        ADD_FAILURE() << "epoll accepted /dev/null";
    }
    catch (vorn::SystemException const & e) {
        EXPECT_EQ(e.err, EPERM);
        EXPECT_STREQ(e.what(), "(1) Operation not permitted");
    }
    EXPECT_EQ(Tester::entries(), 1u);
    EXPECT_EQ(h.body().refcount(), 2u);
    try {
        sched().remove(h, Scheduler::EV_ALL);
        ADD_FAILURE() << "epoll accepted the deletion";
    }
    catch (vorn::SystemException const & e) {
        EXPECT_EQ(e.err, EPERM);
    }
    // Erased before the kernel call all the same.
    EXPECT_EQ(Tester::entries(), 0u);
    EXPECT_EQ(h.body().refcount(), 1u);
}

// Dispatch rows, driven with chosen epoll bits: which slots are set, what epoll reports,
// which callbacks run, and whether the kernel registration is suspended (no taker).

TEST_F(SchedulerTest, DispatchRows)
{
    int const R = Scheduler::EV_READ, P = Scheduler::EV_PRIO, W = Scheduler::EV_WRITE,
        H = Scheduler::EV_HUP, E = Scheduler::EV_ERR, ALL = Scheduler::EV_ALL;
    auto const READ = Scheduler::EV_READ, PRIO = Scheduler::EV_PRIO,
        WRITE = Scheduler::EV_WRITE, HUP = Scheduler::EV_HUP, ERR = Scheduler::EV_ERR;
    struct Row { int slots; unsigned events; Calls calls; bool suspended; };
    Row const rows[] = {
        { ALL, EPOLLIN | EPOLLOUT | EPOLLHUP | EPOLLERR, { { "read", READ } }, false },
        { ALL, EPOLLPRI | EPOLLOUT, { { "prio", PRIO } }, false },
        { ALL, EPOLLOUT | EPOLLHUP, { { "write", WRITE } }, false },
        { ALL, EPOLLHUP | EPOLLERR, { { "hup", HUP } }, false },
        { R | W | E, EPOLLHUP | EPOLLERR, { { "write", HUP }, { "read", HUP } }, false },
        { R, EPOLLHUP | EPOLLERR, { { "read", HUP } }, false },
        { W, EPOLLHUP | EPOLLERR, { { "write", HUP } }, false },
        { P | E, EPOLLHUP | EPOLLERR, {}, true },
        { R | W | E, EPOLLHUP, {}, true },
        { ALL, EPOLLERR, { { "err", ERR } }, false },
        { R | W | H, EPOLLERR, {}, true },
        { W, EPOLLIN, {}, false },              // not requested: a stale report, ignored
    };
    char const * const names[] = { "read", "prio", "write", "hup", "err" };
    for (Row const & row : rows) {
        Pipe p;
        Calls calls;
        for (int bit = 0; bit < int(sizeof names / sizeof names[0]); ++bit)
            if (row.slots & (1 << bit))
                sched().add(p.r, record(calls, names[bit]), 1 << bit);
        int const mask = registeredMask(p.r.fd());
        Tester::dispatch(p.r.fd(), row.events);
        EXPECT_EQ(calls, row.calls) << "slots " << row.slots << " events " << row.events;
        EXPECT_EQ(registeredMask(p.r.fd()), row.suspended ? -1 : mask)
            << "slots " << row.slots << " events " << row.events;
        EXPECT_EQ(Tester::entries(), 1u);
        sched().remove(p.r, Scheduler::EV_ALL);
    }
}

TEST_F(SchedulerTest, ReadableAndWritableGetsReadThenWriteInLaterPass)
{
    Pair s;
    Calls calls;
    put(s.b);
    sched().add(s.a, [&calls](Handle const & h, Scheduler::EventId id) {
            calls.push_back(Call{ "read", id });
            take(h);
        }, Scheduler::EV_READ);
    sched().add(s.a, recordLast(calls, "write"), Scheduler::EV_WRITE);
    sched().process();
    EXPECT_EQ(calls, (Calls{ { "read", Scheduler::EV_READ }, { "write", Scheduler::EV_WRITE } }));
    EXPECT_EQ(waitCount, 2u);
}

TEST_F(SchedulerTest, ReadableRegisteredForWriteOnlyIsNeverRead)
{
    Pair s;
    Calls calls;
    put(s.b);
    sched().add(s.a, recordLast(calls, "write"), Scheduler::EV_WRITE);
    sched().process();
    EXPECT_EQ(calls, (Calls{ { "write", Scheduler::EV_WRITE } }));
    EXPECT_TRUE(s.a.readable());
}

// Conditions the kernel reports by itself: a read end whose writer is gone hangs up; a
// write end whose reader is gone has an error.
TEST_F(SchedulerTest, HangUpAndErrorReachTheirSlots)
{
    struct { bool watchReadEnd; int slots; Call call; } const cases[] = {
        { true, Scheduler::EV_READ | Scheduler::EV_HUP, { "hup", Scheduler::EV_HUP } },
        { false, Scheduler::EV_ERR, { "err", Scheduler::EV_ERR } },
    };
    for (auto const & c : cases) {
        Pipe p;
        Calls calls;
        Handle & watched = c.watchReadEnd ? p.r : p.w;
        (c.watchReadEnd ? p.w : p.r).close();
        sched().add(watched, recordLast(calls, c.call.slot), c.slots);
        sched().process();
        EXPECT_EQ(calls, Calls{ c.call }) << c.call;
    }
}

// A hang-up no slot takes is reported by every wait: the loop must not spin on it.
TEST_F(SchedulerTest, UntakenHangUpDoesNotSpin)
{
    Pipe p;
    Calls calls;
    p.w.close();
    sched().add(p.r, record(calls, "write"), Scheduler::EV_WRITE);   // never fires on a read end
    runFor(100);
    EXPECT_TRUE(calls.empty());
    EXPECT_LE(sleepingWaits(), 3u) << "passes in 100 ms";
    EXPECT_EQ(Tester::entries(), 1u);
    EXPECT_EQ(registeredMask(p.r.fd()), -1);

    // The next registration for the descriptor takes it back into the kernel set.
    sched().add(p.r, recordLast(calls, "hup"), Scheduler::EV_HUP);
    EXPECT_EQ(registeredMask(p.r.fd()), EPOLLOUT | alwaysOn);
    sched().process();
    EXPECT_EQ(calls, (Calls{ { "hup", Scheduler::EV_HUP } }));
}

// Left in the kernel set without an entry (as after a failed deletion): the event is
// dropped and the registration deleted.
TEST_F(SchedulerTest, EventWithoutEntryEndsItsRegistration)
{
    Pipe p;
    put(p.w);
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = p.r.fd();
    ASSERT_EQ(::epoll_ctl(Tester::epollFd(), EPOLL_CTL_ADD, p.r.fd(), &ev), 0);
    runFor(50);
    EXPECT_EQ(registeredMask(p.r.fd()), -1);
    EXPECT_LE(sleepingWaits(), 3u);
}

// Callbacks changing the table under their own feet

TEST_F(SchedulerTest, CallbackRemovingItsOwnDescriptor)
{
    int fd;
    bool openInside = false;
    std::string seen;
    {
        Pipe p;
        fd = p.r.fd();
        put(p.w);
        std::string const state(100, 's');      // on the heap: freed memory would show
        sched().add(p.r, [state, &openInside, &seen](Handle const & h, Scheduler::EventId) {
                sched().remove(h, Scheduler::EV_ALL);
                openInside = isOpen(h.fd());
                seen = state;
                sched().terminate();
            }, Scheduler::EV_READ | Scheduler::EV_WRITE);
    }
    sched().process();
    EXPECT_TRUE(openInside) << "the running callback's handle copy was released early";
    EXPECT_EQ(seen, std::string(100, 's'));
    EXPECT_FALSE(isOpen(fd)) << "the last handle copy went with the callback";
}

// The hang-up row with two callbacks, whatever the first does to the table.
TEST_F(SchedulerTest, TwoCallbackRowSurvivesTheFirstCallback)
{
    enum Action { RemoveAll, RemoveRead, RemoveOther, ReplaceRead, ReplaceItself };
    struct { Action action; Calls calls; std::size_t entries; } const cases[] = {
        { RemoveAll, { { "write", Scheduler::EV_HUP } }, 1 },
        { RemoveRead, { { "write", Scheduler::EV_HUP } }, 2 },
        { RemoveOther, { { "write", Scheduler::EV_HUP }, { "read", Scheduler::EV_HUP } }, 1 },
        { ReplaceRead, { { "write", Scheduler::EV_HUP }, { "new read", Scheduler::EV_HUP } }, 2 },
        { ReplaceItself, { { "write", Scheduler::EV_HUP }, { "read", Scheduler::EV_HUP } }, 2 },
    };
    for (auto const & c : cases) {
        Pipe p, other;
        Calls calls;
        std::string const state(100, 'w');      // on the heap: freed memory would show
        std::string seen;
        sched().add(other.r, record(calls, "other"), Scheduler::EV_READ);
        sched().add(p.r, record(calls, "read"), Scheduler::EV_READ);
        sched().add(p.r, [&, state](Handle const & h, Scheduler::EventId id) {
                switch (c.action) {
                case RemoveAll: sched().remove(h, Scheduler::EV_ALL); break;
                case RemoveRead: sched().remove(h, Scheduler::EV_READ); break;
                case RemoveOther: sched().remove(other.r, Scheduler::EV_ALL); break;
                case ReplaceRead: sched().add(h, record(calls, "new read"), Scheduler::EV_READ); break;
                case ReplaceItself: sched().add(h, record(calls, "new write"), Scheduler::EV_WRITE); break;
                }
                seen = state;
                calls.push_back(Call{ "write", id });
            }, Scheduler::EV_WRITE);
        Tester::dispatch(p.r.fd(), EPOLLHUP | EPOLLERR);
        EXPECT_EQ(seen, state) << "action " << c.action;
        EXPECT_EQ(calls, c.calls) << "action " << c.action;
        EXPECT_EQ(Tester::entries(), c.entries) << "action " << c.action;
        sched().remove(p.r, Scheduler::EV_ALL);
        sched().remove(other.r, Scheduler::EV_ALL);
    }
}

TEST_F(SchedulerTest, CallbackRemovingAnotherReadyDescriptor)
{
    Pipe p1, p2;
    Calls calls;
    put(p1.w);
    put(p2.w);
    auto removeOther = [&](Handle const & h, Scheduler::EventId id) {
        calls.push_back(Call{ "first", id });
        sched().remove(h.fd() == p1.r.fd() ? p2.r : p1.r, Scheduler::EV_ALL);
        sched().remove(h, Scheduler::EV_ALL);
        sched().terminate();
    };
    sched().add(p1.r, removeOther, Scheduler::EV_READ);
    sched().add(p2.r, removeOther, Scheduler::EV_READ);
    sched().process();
    EXPECT_EQ(Tester::entries(), 0u);
    runFor(20);
    EXPECT_EQ(calls, (Calls{ { "first", Scheduler::EV_READ } }));
}

TEST_F(SchedulerTest, CallbackExceptionPassesOutAndTableStaysAsLeft)
{
    Pipe p;
    put(p.w);
    auto cb = [](Handle const & h, Scheduler::EventId) {
        sched().remove(h, Scheduler::EV_PRIO);
        throw std::runtime_error("callback failed");
    };
    sched().add(p.r, cb, Scheduler::EV_READ | Scheduler::EV_PRIO);
    try {
        sched().process();
        ADD_FAILURE() << "process() returned";
    }
    catch (std::runtime_error const & e) {
        EXPECT_STREQ(e.what(), "callback failed");
    }
    EXPECT_EQ(Tester::entries(), 1u);
    EXPECT_EQ(registeredMask(p.r.fd()), EPOLLIN | alwaysOn);
    sched().remove(p.r, Scheduler::EV_ALL);
}

// Ending and resuming the loop

TEST_F(SchedulerTest, SignalEndsProcessWithEintrAndLoopResumes)
{
    Pipe p;
    Calls calls;
    sched().add(p.r, [&calls](Handle const & h, Scheduler::EventId id) {
            calls.push_back(Call{ "read", id });
            take(h);
            sched().remove(h, Scheduler::EV_ALL);
            sched().terminate();
        }, Scheduler::EV_READ);
    std::string what;
    {
        AlarmAfter alarm(20);
        EXPECT_EQ(processErrno(&what), EINTR);
    }
    EXPECT_EQ(what, "(4) Interrupted system call");
    EXPECT_EQ(alarms, 1);
    EXPECT_EQ(Tester::entries(), 1u);
    EXPECT_EQ(registeredMask(p.r.fd()), EPOLLIN | alwaysOn);
    put(p.w);
    sched().process();
    EXPECT_EQ(calls, (Calls{ { "read", Scheduler::EV_READ } }));
}

TEST_F(SchedulerTest, TerminateFromCallbackReturnsAfterItAndProcessResumes)
{
    Pair s;
    Calls calls;
    put(s.b, 2);
    sched().add(s.a, [&calls](Handle const & h, Scheduler::EventId id) {
            calls.push_back(Call{ "read", id });
            take(h);
            sched().terminate();
        }, Scheduler::EV_READ);
    sched().terminate();                        // before process(): no effect
    sched().process();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(waitCount, 1u);
    sched().process();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_FALSE(s.a.readable());
    sched().remove(s.a, Scheduler::EV_ALL);
}

// Timers

TEST_F(SchedulerTest, TimersRunInDeadlineOrder)
{
    std::vector<int> order;
    vorn::MicroTime start = vorn::monotonicNow();
    sched().timeout(30, [&order] { order.push_back(30); sched().terminate(); });
    sched().timeout(10, [&order] { order.push_back(10); });
    sched().timeout(20, [&order] { order.push_back(20); });
    sched().process();
    EXPECT_EQ(order, (std::vector<int>{ 10, 20, 30 }));
    EXPECT_GE(vorn::monotonicNow() - start, 30000u);
}

TEST_F(SchedulerTest, EqualDeadlinesRunInQueueingOrder)
{
    std::vector<int> order;
    for (int i = 0; i < 8; ++i)
        sched().timeout(0, [&order, i] { order.push_back(i); });
    runFor(0);
    EXPECT_EQ(order, (std::vector<int>{ 0, 1, 2, 3, 4, 5, 6, 7 }));

    // Deadlines long past, all due in one phase; the loop's own stop comes last.
    struct { std::vector<vorn::MicroTime> deadlines; std::vector<int> order; } const cases[] = {
        { { 5, 5, 5, 5, 5, 5, 5, 5 }, { 0, 1, 2, 3, 4, 5, 6, 7 } },
        { { 3, 1, 3, 1, 2, 3, 1, 2 }, { 1, 3, 6, 4, 7, 0, 2, 5 } },
        { { 9, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 1 }, { 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0 } },
        { { 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1 },
          { 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12, 13 } },
    };
    for (auto const & c : cases) {
        order.clear();
        for (std::size_t i = 0; i < c.deadlines.size(); ++i)
            Tester::queueAt(c.deadlines[i], [&order, i] { order.push_back(int(i)); });
        runFor(0);
        EXPECT_EQ(order, c.order);
    }
}

// The time of day set back or forward by an hour while a timer is pending: it still
// runs when its 20 ms are up.
TEST_F(SchedulerTest, WallClockJumpMovesNoTimer)
{
    for (long long jump : { -3600000000ll, 3600000000ll }) {
        wallOffsetUs = 0;
        vorn::MicroTime start = vorn::monotonicNow(), ran = 0;
        sched().timeout(20, [&ran] { ran = vorn::monotonicNow(); sched().terminate(); });
        wallOffsetUs = jump;
        int err;
        {
            AlarmAfter alarm(1000);
            err = processErrno();
        }
        wallOffsetUs = 0;
        EXPECT_EQ(err, 0) << jump;
        EXPECT_NE(ran, 0u) << jump;
        EXPECT_GE(ran - start, 20000u) << jump;
        Tester::reset();
    }
}

TEST_F(SchedulerTest, ZeroTimerFromCallbackRunsBeforeTheNextWait)
{
    Pair s;
    Calls calls;
    put(s.b, 2);
    sched().add(s.a, [&calls](Handle const & h, Scheduler::EventId id) {
            calls.push_back(Call{ "read", id });
            take(h);                            // one byte stays: still readable
            sched().timeout(0, [&calls] {
                calls.push_back(Call{ "timer", Scheduler::EV_NONE });
                sched().terminate();
            });
        }, Scheduler::EV_READ);
    sched().process();
    EXPECT_EQ(calls, (Calls{ { "read", Scheduler::EV_READ }, { "timer", Scheduler::EV_NONE } }));
    EXPECT_EQ(waitCount, 1u);
    sched().remove(s.a, Scheduler::EV_ALL);
}

TEST_F(SchedulerTest, WaitsForTheTimerThenWithoutLimit)
{
    vorn::MicroTime queued = vorn::monotonicNow(), ran = 0;
    sched().timeout(5, [&ran] { ran = vorn::monotonicNow(); });
    {
        AlarmAfter alarm(60);
        EXPECT_EQ(processErrno(), EINTR);
    }
    EXPECT_GE(ran - queued, 5000u);
    ASSERT_GE(waitCount, 2u);
    ASSERT_LE(waitCount, maxWaits);
    EXPECT_GE(waitAt(0), 0);
    EXPECT_LE(waitAt(0), 5);
    for (unsigned i = 1; i + 1 < waitCount; ++i) {
        EXPECT_LE(waitAt(i), waitAt(i - 1)) << "wait " << i;
        EXPECT_GE(waitAt(i), 0) << "wait " << i;
    }
    EXPECT_EQ(waitAt(waitCount - 1), -1);
}

// The wait before a deadline sleeps past it, rounded up to the next millisecond, instead
// of polling with a time-out of 0 through the last millisecond.
TEST_F(SchedulerTest, WaitSleepsPastTheDeadlineOnce)
{
    for (vorn::MicroTime ahead : { 100u, 900u, 1000u, 1500u, 5000u, 20000u }) {
        waitCount = 0;
        vorn::MicroTime deadline = vorn::monotonicNow() + ahead, ran = 0;
        Tester::queueAt(deadline, [&ran] { ran = vorn::monotonicNow(); sched().terminate(); });
        sched().process();
        EXPECT_GE(ran, deadline) << ahead;
        EXPECT_EQ(waitCount, 1u) << ahead;
        EXPECT_GE(waitAt(0), 1) << ahead;
        EXPECT_LE(waitAt(0), int((ahead + 999) / 1000)) << ahead;
    }
}

TEST_F(SchedulerTest, TerminateFromTimerRunsTheOtherDueTimersWithoutWaiting)
{
    Pipe p;
    Calls calls;
    put(p.w);
    sched().add(p.r, record(calls, "read"), Scheduler::EV_READ);
    sched().timeout(0, [&calls] { calls.push_back(Call{ "stop", Scheduler::EV_NONE });
                                  sched().terminate(); });
    sched().timeout(0, [&calls] { calls.push_back(Call{ "other", Scheduler::EV_NONE }); });
    sched().process();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(waitCount, 0u);
    sched().remove(p.r, Scheduler::EV_ALL);
}

TEST_F(SchedulerTest, LongDelayNeitherWrapsNorOverflowsTheWait)
{
    unsigned long const days30 = 30ul * 24 * 3600 * 1000;     // 2.6e12 us: past 32 bits
    vorn::MicroTime before = vorn::monotonicNow();
    sched().timeout(days30, [] {});
    vorn::MicroTime after = vorn::monotonicNow();
    EXPECT_GE(Tester::nextDeadline(), before + vorn::MicroTime(days30) * 1000);
    EXPECT_LE(Tester::nextDeadline(), after + vorn::MicroTime(days30) * 1000);
    {
        AlarmAfter alarm(20);
        EXPECT_EQ(processErrno(), EINTR);
    }
    EXPECT_EQ(waitCount, 1u);
    EXPECT_EQ(waitAt(0), INT_MAX);
    Tester::reset();
}

// The running timer's callback queues many more (the queue reallocates under it) and
// some are due in the same phase: it stays intact, runs once, and is the one removed.
TEST_F(SchedulerTest, TimerCallbackQueueingTimers)
{
    int runs = 0, due = 0;
    std::string const state(100, 't');
    std::string seen;
    sched().timeout(0, [&runs, &due, &seen, state] {
        ++runs;
        for (int i = 0; i < 64; ++i)
            Tester::queueAt(0, [&due] { ++due; });
        for (int i = 0; i < 64; ++i)
            sched().timeout(1000, [] {});
        seen = state;
        sched().terminate();
    });
    sched().process();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, state);
    EXPECT_EQ(due, 64) << "past-due timers queued in the phase run in it";
    EXPECT_EQ(waitCount, 0u);
    EXPECT_EQ(Tester::timers(), 64u) << "the timer that ran is the one removed";
    Tester::reset();
}

TEST_F(SchedulerTest, ThrowingTimerStaysQueued)
{
    int calls = 0;
    sched().timeout(0, [&calls] {
        if (++calls == 1)
            throw std::runtime_error("timer failed");
        sched().terminate();
    });
    EXPECT_THROW(sched().process(), std::runtime_error);
    EXPECT_EQ(Tester::timers(), 1u);
    sched().process();
    EXPECT_EQ(calls, 2);
}

TEST_F(SchedulerTest, ThrowingTimerKeepsItsPlaceAmongEqualDeadlines)
{
    std::string order;
    Tester::queueAt(1, [&order] {
        order += 'a';
        if (order.size() == 1)
            throw std::runtime_error("timer failed");
    });
    Tester::queueAt(1, [&order] { order += 'b'; });
    EXPECT_THROW(sched().process(), std::runtime_error);
    runFor(0);
    EXPECT_EQ(order, "aab");
}

// Cancelling

// Cancelling a timer from each place it can be cancelled, twice: what cancel() returns,
// whether the callback runs, and whether what it holds is gone right after each cancel.
TEST_F(SchedulerTest, CancelTellsWhetherPendingAndReleasesAtOnce)
{
    enum When { BeforeTheRun, FromAnEarlierTimer, FromItself, AfterItRan };
    struct { When when; std::vector<bool> returns; int runs; bool released; } const cases[] = {
        { BeforeTheRun, { true, false }, 0, true },
        { FromAnEarlierTimer, { true, false }, 0, true },
        { FromItself, { false, false }, 1, false },     // still running
        { AfterItRan, { false, false }, 1, true },
    };
    for (auto const & c : cases) {
        int runs = 0;
        std::vector<bool> returns, released;
        Scheduler::TimerId id = 0;
        auto held = std::make_shared<std::string>(100, 'h');
        std::weak_ptr<std::string> watch = held;
        auto cancelTwice = [&] {
            for (int i = 0; i < 2; ++i) {
                returns.push_back(sched().cancel(id));
                released.push_back(watch.expired());
            }
        };
        if (c.when == FromAnEarlierTimer)
            Tester::queueAt(1, cancelTwice);    // due in the same phase, and first
        id = Tester::queueAt(2, [&c, &runs, &cancelTwice, held] {
            ++runs;
            if (c.when == FromItself) {
                cancelTwice();
                EXPECT_EQ(*held, std::string(100, 'h'));
            }
        });
        held.reset();
        EXPECT_NE(id, 0u);
        if (c.when == BeforeTheRun)
            cancelTwice();
        runFor(0);
        if (c.when == AfterItRan)
            cancelTwice();
        EXPECT_EQ(returns, c.returns) << c.when;
        EXPECT_EQ(released, std::vector<bool>(2, c.released)) << c.when;
        EXPECT_EQ(runs, c.runs) << c.when;
        EXPECT_TRUE(watch.expired()) << c.when;

        // The old id names no later timer, not even one in the same slot.
        int later = 0;
        Scheduler::TimerId next = sched().timeout(0, [&later] { ++later; });
        EXPECT_NE(next, 0u);
        EXPECT_NE(next, id);
        EXPECT_FALSE(sched().cancel(id)) << c.when;
        runFor(0);
        EXPECT_EQ(later, 1) << c.when;
    }
    EXPECT_FALSE(sched().cancel(0));
    EXPECT_FALSE(sched().cancel(~Scheduler::TimerId(0)));
}

// Many timers at scrambled deadlines (some equal), a scrambled two thirds of them
// cancelled, half of those by the first timer to run: the rest run exactly in deadline
// and queueing order.
TEST_F(SchedulerTest, CancelsKeepTheOrderOfTheRest)
{
    int const n = 300;
    std::vector<Scheduler::TimerId> ids(n);
    std::vector<vorn::MicroTime> deadlines(n);
    std::vector<int> order, scrambled(n);
    unsigned x = 12345;
    auto next = [&x] { x = x * 1103515245u + 12345u; return x >> 16; };
    for (int i = 0; i < n; ++i) {
        deadlines[i] = 10 + next() % 1000;
        ids[i] = Tester::queueAt(deadlines[i], [&order, i] { order.push_back(i); });
        scrambled[i] = i;
    }
    for (int i = n - 1; i > 0; --i)
        std::swap(scrambled[i], scrambled[next() % (i + 1)]);
    std::vector<int> const byTest(scrambled.begin(), scrambled.begin() + n / 3),
        byTimer(scrambled.begin() + n / 3, scrambled.begin() + 2 * n / 3);
    for (int i : byTest)
        EXPECT_TRUE(sched().cancel(ids[i])) << i;
    Tester::queueAt(1, [&] {
        for (int i : byTimer)
            EXPECT_TRUE(sched().cancel(ids[i])) << i;
    });
    runFor(0);
    std::vector<int> expected(scrambled.begin() + 2 * n / 3, scrambled.end());
    std::sort(expected.begin(), expected.end());
    std::stable_sort(expected.begin(), expected.end(),
                     [&deadlines](int a, int b) { return deadlines[a] < deadlines[b]; });
    EXPECT_EQ(order, expected);
}

// A cancelled timer's entry may stay behind in the queue: the loop sleeps through its
// deadline, and the timer that takes its slot next runs at its own.
TEST_F(SchedulerTest, CancelledTimerLeavesNoTrace)
{
    Scheduler::TimerId early = sched().timeout(5, [] { ADD_FAILURE() << "cancelled timer ran"; });
    sched().timeout(50, [] { sched().terminate(); });
    EXPECT_TRUE(sched().cancel(early));
    sched().process();
    EXPECT_EQ(waitCount, 1u) << "woken for the cancelled deadline";

    int runs = 0;
    Scheduler::TimerId gone = Tester::queueAt(1, [] { ADD_FAILURE() << "cancelled timer ran"; });
    EXPECT_TRUE(sched().cancel(gone));
    Scheduler::TimerId later = sched().timeout(60000, [&runs] { ++runs; });
    ASSERT_EQ(std::uint32_t(later), std::uint32_t(gone)) << "not the same slot";
    runFor(0);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(Tester::timers(), 1u);
    EXPECT_TRUE(sched().cancel(later));
}

// A timer cancelled and queued again and again (a flush put off on every record) leaves
// no pile of dead entries: the queue stays within twice the pending timers, past a small
// floor.
TEST_F(SchedulerTest, CancelledEntriesDoNotPileUp)
{
    std::vector<Scheduler::TimerId> steady;
    for (int i = 0; i < 10; ++i)
        steady.push_back(sched().timeout(60000, [] {}));
    Scheduler::TimerId id = sched().timeout(60000, [] {});
    std::size_t most = 0;
    for (int i = 0; i < 10000; ++i) {
        EXPECT_TRUE(sched().cancel(id));
        id = sched().timeout(60000, [] {});
        most = std::max(most, Tester::heapSize());
    }
    EXPECT_EQ(Tester::timers(), 11u);
    EXPECT_LE(most, 2 * Tester::timers() + 64);
    steady.push_back(id);
    for (Scheduler::TimerId t : steady)
        EXPECT_TRUE(sched().cancel(t));
    EXPECT_LE(Tester::heapSize(), 64u);
}

// What a timer's callback holds may queue and cancel timers as it goes, whether the
// timer was cancelled or ran.
TEST_F(SchedulerTest, ReleasedCallbackMayQueueAndCancelTimers)
{
    struct OnRelease
    {
        std::function<void ()> f;
        ~OnRelease() { f(); }
    };
    for (bool cancelIt : { true, false }) {
        std::string order;
        Scheduler::TimerId victim = Tester::queueAt(5, [&order] { order += 'v'; });
        auto guard = std::make_shared<OnRelease>();
        guard->f = [&order, victim] {
            EXPECT_TRUE(sched().cancel(victim));
            Tester::queueAt(6, [&order] { order += 'n'; });
        };
        Scheduler::TimerId id = Tester::queueAt(1, [guard, &order] { order += 'g'; });
        guard.reset();
        if (cancelIt) {
            EXPECT_TRUE(sched().cancel(id));
        }
        runFor(0);
        EXPECT_EQ(order, cancelIt ? "n" : "gn") << cancelIt;
    }
}

// A timer whose callback throws stays queued under its id, unless it cancelled itself.
TEST_F(SchedulerTest, ThrowingTimerKeepsItsIdUnlessItCancelledItself)
{
    for (bool cancelItself : { false, true }) {
        Scheduler::TimerId id = 0;
        int runs = 0;
        id = sched().timeout(0, [&id, &runs, cancelItself] {
            ++runs;
            if (cancelItself) {
                EXPECT_FALSE(sched().cancel(id));
            }
            throw std::runtime_error("timer failed");
        });
        EXPECT_THROW(sched().process(), std::runtime_error);
        EXPECT_EQ(Tester::timers(), cancelItself ? 0u : 1u);
        EXPECT_EQ(sched().cancel(id), ! cancelItself);
        runFor(0);
        EXPECT_EQ(runs, 1) << cancelItself;
    }
}

// Running the loop again

namespace {

    // What the owner of a run holds in the loop: a descriptor and a timer that queues
    // itself again, both given up when the owner goes. Ends the loop at its stopAfter-th
    // tick.
    class Ticker
    {
    public:
        explicit Ticker(int stopAfter) : stopAfter_(stopAfter)
        {
            put(pipe_.w);
            sched().add(pipe_.r, [this](Handle const & h, Scheduler::EventId) {
                    ++reads_;
                    take(h);
                }, Scheduler::EV_READ);
            queue();
        }
        ~Ticker()
        {
            sched().cancel(tick_);
            sched().remove(pipe_.r, Scheduler::EV_ALL);
        }
        int ticks_ = 0, reads_ = 0;

    private:
        void queue() { tick_ = sched().timeout(1, [this] { tick(); }); }
        void tick()
        {
            if (++ticks_ == stopAfter_)
                sched().terminate();
            queue();
        }

        int const stopAfter_;
        Pipe pipe_;
        Scheduler::TimerId tick_ = 0;
    };

}

// Two runs one after the other, each with its own owner, as two monitor runs in one
// process: the second runs normally and nothing of the first calls into it.
TEST_F(SchedulerTest, LoopRunsAgainOnceTheOwnersOfTheLastRunAreGone)
{
    for (int run = 0; run < 2; ++run) {
        auto ticker = std::make_unique<Ticker>(3);      // on the heap: a stale call would show
        sched().process();
        EXPECT_EQ(ticker->ticks_, 3) << run;
        EXPECT_EQ(ticker->reads_, 1) << run;
        EXPECT_EQ(Tester::timers(), 1u) << "its next tick";
        ticker.reset();
        EXPECT_EQ(Tester::timers(), 0u) << run;
        EXPECT_EQ(Tester::entries(), 0u) << run;
    }
}

// What terminate() leaves: the next process() starts afresh, and a timer queued in the
// last run and not cancelled since runs in it.
TEST_F(SchedulerTest, TimersLeftFromARunRunInTheNext)
{
    Pipe p;
    std::string order;
    Scheduler::TimerId dropped = 0;
    put(p.w);
    sched().add(p.r, [&order, &dropped](Handle const & h, Scheduler::EventId) {
            order += 'r';
            take(h);
            sched().terminate();                // returns before the timers' phase
            if (dropped == 0) {
                sched().timeout(0, [&order] { order += 'k'; });
                dropped = sched().timeout(0, [&order] { order += 'x'; });
            }
        }, Scheduler::EV_READ);
    sched().process();
    EXPECT_EQ(order, "r");
    EXPECT_EQ(Tester::timers(), 2u);
    EXPECT_TRUE(sched().cancel(dropped));
    sched().terminate();                        // between runs: undone by the next
    put(p.w);
    sched().process();
    EXPECT_EQ(order, "rkr");
    sched().remove(p.r, Scheduler::EV_ALL);
}

// Many ready descriptors

// More ready descriptors than one wait takes, each left ready by its callback: every one
// has its turn before any has a second, and a terminate() leaves the rest of a wait's
// events for the next process().
TEST_F(SchedulerTest, ReadyDescriptorsTakeTurns)
{
    unsigned const n = Scheduler::MaxEvents * 3 + 5;
    std::vector<std::unique_ptr<Pipe>> pipes;
    std::vector<unsigned> turns;
    std::vector<Scheduler::Registration> owners;
    for (unsigned i = 0; i < n; ++i) {
        pipes.emplace_back(new Pipe);
        put(pipes.back()->w, 3);
        owners.emplace_back(sched(), pipes.back()->r, [&turns, i, n](Handle const & h,
                                                                     Scheduler::EventId) {
                take(h);                        // two bytes stay: still ready
                turns.push_back(i);
                if (turns.size() == n + n / 2)
                    sched().terminate();
            }, Scheduler::EV_READ);
    }
    sched().process();
    ASSERT_EQ(turns.size(), n + n / 2) << "terminate() ends the wait's dispatch at once";
    std::vector<unsigned> first(turns.begin(), turns.begin() + n);
    std::sort(first.begin(), first.end());
    for (unsigned i = 0; i < n; ++i)
        EXPECT_EQ(first[i], i) << "a descriptor had a second turn before all had one";
    std::vector<unsigned> second(turns.begin() + n, turns.end());
    std::sort(second.begin(), second.end());
    EXPECT_EQ(std::unique(second.begin(), second.end()), second.end());
}

// A descriptor removed by an earlier callback of the same wait gets no call, even when
// its number is registered again meanwhile for a descriptor that is not ready.
TEST_F(SchedulerTest, ReportOfADescriptorRemovedInTheSameWaitIsDropped)
{
    for (bool again : { false, true }) {
        SCOPED_TRACE(again);
        Calls calls;
        std::unique_ptr<Pipe> a(new Pipe), b(new Pipe);
        std::unique_ptr<Pipe> reused;
        put(a->r.fd() < b->r.fd() ? a->w : b->w);
        put(a->r.fd() < b->r.fd() ? b->w : a->w);
        int const bFd = b->r.fd();
        auto first = [&](Handle const & h, Scheduler::EventId id) {
            calls.push_back(Call{ h.fd() == bFd ? "b" : "a", id });
            take(h);
            Pipe & other = h.fd() == bFd ? *a : *b;
            sched().remove(other.r, Scheduler::EV_ALL);
            sched().remove(h, Scheduler::EV_ALL);
            if (again) {
                int const old = other.r.fd();
                (h.fd() == bFd ? a : b).reset();        // closes its number
                reused.reset(new Pipe);
                EXPECT_EQ(reused->r.fd(), old);
                sched().add(reused->r, record(calls, "reused"), Scheduler::EV_READ);
            }
            sched().timeout(20, [] { sched().terminate(); });
        };
        sched().add(a->r, first, Scheduler::EV_READ);
        sched().add(b->r, first, Scheduler::EV_READ);
        sched().process();
        EXPECT_EQ(calls.size(), 1u) << calls.size();
        if (reused)
            sched().remove(reused->r, Scheduler::EV_ALL);
    }
}

// run() resumes the wait a signal interrupts; process() throws (above).
TEST_F(SchedulerTest, RunResumesAnInterruptedWait)
{
    Pipe p;
    Calls calls;
    Scheduler::Timer later(sched(), 500, [&] { put(p.w); });   // well after the alarm
    Scheduler::Registration reading(sched(), p.r, recordLast(calls, "read"), Scheduler::EV_READ);
    AlarmAfter alarm(20);
    sched().run();
    EXPECT_EQ(alarms, 1);
    EXPECT_EQ(calls, (Calls{ { "read", Scheduler::EV_READ } }));
}

// Owners

TEST_F(SchedulerTest, OwnersUnregisterWhenTheyGo)
{
    Pipe p;
    Calls calls;
    {
        Scheduler::Registration r(sched(), p.r, record(calls, "read"), Scheduler::EV_READ);
        Scheduler::Timer t(sched(), 0, [&] { calls.push_back(Call{ "timer", Scheduler::EV_NONE }); });
        EXPECT_TRUE(bool(r));
        EXPECT_NE(t.id(), 0u);
        EXPECT_EQ(Tester::entries(), 1u);
        EXPECT_EQ(Tester::timers(), 1u);
        // Moved: the new owner holds them, the old one nothing.
        Scheduler::Registration r2(std::move(r));
        Scheduler::Timer t2;
        t2 = std::move(t);
        EXPECT_FALSE(bool(r));
        EXPECT_EQ(t.id(), 0u);
        EXPECT_EQ(Tester::entries(), 1u);
        EXPECT_EQ(Tester::timers(), 1u);
        // Assigned over: what it held goes first.
        Pipe q;
        r2 = Scheduler::Registration(sched(), q.r, record(calls, "q"), Scheduler::EV_READ);
        EXPECT_EQ(registeredMask(p.r.fd()), -1);
        EXPECT_EQ(registeredMask(q.r.fd()), EPOLLIN | alwaysOn);
    }
    EXPECT_EQ(Tester::entries(), 0u);
    EXPECT_EQ(Tester::timers(), 0u);
    put(p.w);
    runFor(10);
    EXPECT_TRUE(calls.empty());
    // A timer that ran leaves its owner nothing to cancel.
    {
        bool ran = false;
        Scheduler::Timer t(sched(), 0, [&] { ran = true; sched().terminate(); });
        sched().process();
        EXPECT_TRUE(ran);
    }
}

// A scheduler of its own is a loop apart from the process-wide one.
TEST_F(SchedulerTest, ASchedulerOfItsOwn)
{
    Scheduler own;
    Pipe p;
    put(p.w);
    Calls calls;
    Scheduler::Registration r(own, p.r, [&](Handle const & h, Scheduler::EventId id) {
            calls.push_back(Call{ "own", id });
            take(h);
            own.terminate();
        }, Scheduler::EV_READ);
    EXPECT_EQ(Tester::entries(), 0u);
    EXPECT_EQ(registeredMask(p.r.fd()), -1);
    own.process();
    EXPECT_EQ(calls, (Calls{ { "own", Scheduler::EV_READ } }));
}
