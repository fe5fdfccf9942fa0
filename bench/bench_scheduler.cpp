// The event loop against the bare system loop it wraps, measured in the same run:
// - one dispatched event: a pipe made readable, the callback consumes the byte (and
//   makes it readable again for the next event), through Scheduler::process() and
//   through a plain epoll_wait loop doing the same reads and writes;
// - 100 000 timers queued and then run, through Scheduler::timeout() and process()
//   and through a plain priority queue of deadlines and callbacks;
// - 100 000 timers queued and then cancelled in scrambled order, none due, through
//   Scheduler::timeout() and cancel(), set against the queue-then-run figures.
// A counting operator new reports the allocations made inside process(), and for the
// cancelled timers inside timeout() and cancel().

#include "Scheduler/Scheduler.hpp"
#include "Socket/FileHandle.hpp"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <queue>
#include <string>
#include <utility>
#include <vector>
#include <sys/epoll.h>
#include <unistd.h>

namespace {
    unsigned long allocations = 0;
}

// None of these is inlined: the compiler would see free() of what malloc() returned
// from a call it takes for operator new, and warn of a mismatch.
[[gnu::noinline]] void * operator new(std::size_t n)
{
    ++allocations;
    if (void * p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void * p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void * p, std::size_t) noexcept { std::free(p); }

namespace {

    using vorn::Scheduler;

    long const eventBatch = 1000;       // events per process() call
    long const timerCount = 100000;

    struct PipeHandle : vorn::FileHandle
    {
        explicit PipeHandle(int fd)
            : FileHandle(std::unique_ptr<vorn::FileBody>(new vorn::FileBody(fd))) {}
    };

    struct Pipe
    {
        Pipe()
        {
            if (::pipe(fds) != 0) {
                std::perror("pipe");
                std::exit(1);
            }
        }
        ~Pipe() { ::close(fds[1]); }    // the read end belongs to a handle or closes here
        int fds[2];
    };

    void putByte(int fd)
    {
        if (::write(fd, "x", 1) != 1)
            std::abort();
    }

    void takeByte(int fd)
    {
        char c;
        if (::read(fd, &c, 1) != 1)
            std::abort();
    }

    std::map<std::string, double> allocsPerItem;

    // Timer delays spread over a few milliseconds in scrambled order, so that the heap
    // does real work; all fall due before the timers are run.
    unsigned long const maxDelayMs = 5;
    unsigned long delayMs(long i) { return (i * 7919) % maxDelayMs; }

    void letAllFallDue(benchmark::State & state)
    {
        state.PauseTiming();
        ::usleep(useconds_t(maxDelayMs * 1000 + 1000));
        state.ResumeTiming();
    }

    void BM_DispatchScheduler(benchmark::State & state)
    {
        Pipe p;
        int const wfd = p.fds[1];
        PipeHandle r(p.fds[0]);
        Scheduler & sched = Scheduler::instance();
        long remaining = 0;
        sched.add(r, [&remaining, wfd, &sched](PipeHandle const & h, Scheduler::EventId) {
                takeByte(h.fd());
                if (--remaining > 0)
                    putByte(wfd);
                else
                    sched.terminate();
            }, Scheduler::EV_READ);
        unsigned long allocs = 0;
        for (auto _ : state) {
            remaining = eventBatch;
            putByte(wfd);
            unsigned long before = allocations;
            sched.process();
            allocs += allocations - before;
        }
        sched.remove(r, Scheduler::EV_ALL);
        long items = state.iterations() * eventBatch;
        state.SetItemsProcessed(items);
        state.counters["allocs/event"] = double(allocs) / double(items);
        allocsPerItem["dispatch"] = std::max(allocsPerItem["dispatch"], double(allocs) / items);
    }

    void BM_DispatchBareEpoll(benchmark::State & state)
    {
        Pipe p;
        int const rfd = p.fds[0], wfd = p.fds[1];
        int ep = ::epoll_create(16);
        struct epoll_event reg = {};
        reg.events = EPOLLIN;
        reg.data.fd = rfd;
        if (ep < 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, rfd, &reg) != 0) {
            state.SkipWithError("epoll");
            return;
        }
        for (auto _ : state) {
            putByte(wfd);
            for (long remaining = eventBatch; remaining > 0; ) {
                struct epoll_event ev;
                if (::epoll_wait(ep, &ev, 1, -1) == 1 && ev.data.fd == rfd) {
                    takeByte(rfd);
                    if (--remaining > 0)
                        putByte(wfd);
                }
            }
        }
        ::close(ep);
        ::close(rfd);
        state.SetItemsProcessed(state.iterations() * eventBatch);
    }

    void BM_TimersScheduler(benchmark::State & state)
    {
        Scheduler & sched = Scheduler::instance();
        long ran = 0;
        unsigned long allocs = 0;
        for (auto _ : state) {
            for (long i = 0; i < timerCount; ++i)
                sched.timeout(delayMs(i), [&ran] { ++ran; });
            sched.timeout(maxDelayMs, [&sched] { sched.terminate(); });
            letAllFallDue(state);
            unsigned long before = allocations;
            sched.process();
            allocs += allocations - before;
        }
        if (ran != state.iterations() * timerCount)
            state.SkipWithError("timers lost");
        long items = state.iterations() * timerCount;
        state.SetItemsProcessed(items);
        state.counters["allocs/timer run"] = double(allocs) / double(items);
        allocsPerItem["timer run"] = std::max(allocsPerItem["timer run"], double(allocs) / items);
    }

    // Queued as in BM_TimersScheduler but a second later, so that none falls due, then
    // cancelled in an order unrelated to the deadlines: each cancel takes an entry from
    // anywhere in the heap.
    void BM_TimersCancelScheduler(benchmark::State & state)
    {
        Scheduler & sched = Scheduler::instance();
        std::vector<Scheduler::TimerId> ids(timerCount);
        long ran = 0, cancelled = 0;
        unsigned long allocs = 0;
        for (auto _ : state) {
            unsigned long before = allocations;
            for (long i = 0; i < timerCount; ++i)
                ids[i] = sched.timeout(1000 + delayMs(i), [&ran] { ++ran; });
            for (long i = 0; i < timerCount; ++i)
                cancelled += sched.cancel(ids[(i * 7919) % timerCount]);
            allocs += allocations - before;
        }
        if (ran != 0 || cancelled != state.iterations() * timerCount)
            state.SkipWithError("cancels lost");
        long items = state.iterations() * timerCount;
        state.SetItemsProcessed(items);
        state.counters["allocs/timer"] = double(allocs) / double(items);
        allocsPerItem["timer cancel"] = std::max(allocsPerItem["timer cancel"],
                                                 double(allocs) / items);
    }

    // The same work without the scheduler: the same deadlines from the same clock, the
    // same callback type, a heap, one pass that runs what is due.
    void BM_TimersBareHeap(benchmark::State & state)
    {
        typedef std::pair<vorn::MicroTime, boost::function<void ()> > Timer;
        struct Later
        {
            bool operator()(Timer const & a, Timer const & b) const { return a.first > b.first; }
        };
        std::priority_queue<Timer, std::vector<Timer>, Later> heap;
        long ran = 0;
        for (auto _ : state) {
            for (long i = 0; i < timerCount; ++i)
                heap.push(Timer(vorn::monotonicNow() + delayMs(i) * 1000, [&ran] { ++ran; }));
            heap.push(Timer(vorn::monotonicNow() + maxDelayMs * 1000, [] {}));
            letAllFallDue(state);
            vorn::MicroTime t = vorn::monotonicNow();
            while (! heap.empty() && heap.top().first <= t) {
                boost::function<void ()> cb;
                cb.swap(const_cast<Timer &>(heap.top()).second);
                heap.pop();
                cb();
            }
        }
        if (ran != state.iterations() * timerCount)
            state.SkipWithError("timers lost");
        state.SetItemsProcessed(state.iterations() * timerCount);
    }

    BENCHMARK(BM_DispatchScheduler)->Repetitions(5)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_DispatchBareEpoll)->Repetitions(5)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_TimersScheduler)->Repetitions(5)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_TimersBareHeap)->Repetitions(5)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_TimersCancelScheduler)->Repetitions(5)->Unit(benchmark::kMillisecond);

    // Keeps the fastest repetition of each benchmark, in seconds per iteration.
    class RatioReporter : public benchmark::ConsoleReporter
    {
    public:
        RatioReporter() : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular) {}

        void ReportRuns(std::vector<Run> const & runs) override
        {
            for (Run const & run : runs)
                if (run.run_type == Run::RT_Iteration && ! run.error_occurred) {
                    double & best = best_[run.run_name.function_name];
                    double t = run.GetAdjustedRealTime()
                        / benchmark::GetTimeUnitMultiplier(run.time_unit);
                    if (best == 0 || t < best)
                        best = t;
                }
            ConsoleReporter::ReportRuns(runs);
        }

        double best(std::string const & name) const
        {
            auto i = best_.find(name);
            return i == best_.end() ? 0 : i->second;
        }

    private:
        std::map<std::string, double> best_;
    };

}

int main(int argc, char ** argv)
{
    benchmark::Initialize(&argc, argv);
    unsigned long before = allocations;
    std::string probe(100, 'x');
    benchmark::DoNotOptimize(probe.data());
    char const * counting = allocations > before ? "" : " (allocation counter NOT in effect)";
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    double sd = reporter.best("BM_DispatchScheduler"), bd = reporter.best("BM_DispatchBareEpoll");
    double st = reporter.best("BM_TimersScheduler"), bt = reporter.best("BM_TimersBareHeap");
    if (sd > 0 && bd > 0)
        std::printf("dispatch: scheduler %.1f ns/event, bare epoll loop %.1f ns/event, "
                    "ratio %.3fx; allocations per event %.4f%s\n",
                    sd / eventBatch * 1e9, bd / eventBatch * 1e9, sd / bd,
                    allocsPerItem["dispatch"], counting);
    if (st > 0 && bt > 0)
        std::printf("timers (queue, then run): scheduler %.1f ns/timer, bare heap %.1f ns/timer, "
                    "ratio %.3fx; allocations per timer in process() %.4f%s\n",
                    st / timerCount * 1e9, bt / timerCount * 1e9, st / bt,
                    allocsPerItem["timer run"], counting);
    double sc = reporter.best("BM_TimersCancelScheduler");
    if (sc > 0 && st > 0 && bt > 0)
        std::printf("timers (queue, then cancel): scheduler %.1f ns/timer, ratio %.3fx to its "
                    "queue-then-run, %.3fx to the bare heap's; allocations per timer %.4f%s\n",
                    sc / timerCount * 1e9, sc / st, sc / bt, allocsPerItem["timer cancel"],
                    counting);
    benchmark::Shutdown();
    return 0;
}
