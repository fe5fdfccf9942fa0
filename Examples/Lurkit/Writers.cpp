/*
 * Moves filled buffers from the receiving thread to the files through a small pool of threads.
 * handOff() queues a chunk on its lane and puts an idle lane in ready_; run() takes one chunk of
 * the front lane, writes it without the lock, then puts the lane at the back if more waits. One
 * mutex guards the queues and byte counts, work_ wakes the writers and done_ those waiting for
 * them. With no threads, handOff() writes the chunk itself.
 */
#include "Examples/Lurkit/Writers.hpp"

#include "Scheduler/Scheduler.hpp"
#include "Utils/Exception.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

    // The descriptor the writers ring when a lane stopped, for the loop to wake on.
    class Wakeup : public vorn::FileHandle
    {
    public:
        Wakeup() : vorn::FileHandle(std::make_unique<vorn::FileBody>(open())) {}

    private:
        static int open()
        {
            int const fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (fd < 0)
                throw vorn::SystemException(errno);
            return fd;
        }
    };

}

lurkit::Writers::Chunk::Chunk(std::size_t capacity)
    : bytes(new char[capacity]), capacity(capacity)
{}

// Doubles until atLeast fits: 131072 bytes asked for 300000 become 262144, then 524288. Only
// before handOff(): held_ and inFlight_ are raised and lowered by the capacity, which must not
// change in between.
void lurkit::Writers::Chunk::grow(std::size_t atLeast)
{
    // A capacity of 0 would stay 0 when doubled, and the loop would never end.
    std::size_t more = std::max<std::size_t>(capacity, 1);
    while (more < atLeast)
        more *= 2;
    std::unique_ptr<char[]> bigger(new char[more]);
    std::memcpy(bigger.get(), bytes.get(), size);
    bytes = std::move(bigger);
    capacity = more;
}

lurkit::Writers::Lane::Lane(Write write)
    : write_(std::move(write))
{}

unsigned lurkit::Writers::usableCores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return unsigned(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned lurkit::Writers::threadsFor(std::size_t files, unsigned cores)
{
    if (cores <= 1 || files == 0)
        return 0;
    return unsigned(std::min<std::size_t>({ cores - 1, files, 4 }));
}

lurkit::Writers::Writers(unsigned threads, std::size_t cap, unsigned perLane)
    : cap_(cap), perLane_(std::max(1u, perLane))
{
    // Signals are the loop's (a signalfd): none may land in a writer.
    sigset_t all, old;
    // A new thread inherits the mask of its creator, so the signals are blocked before the first
    // one starts.
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        for (unsigned k = 0; k < threads; ++k)
            threads_.emplace_back(&Writers::run, this);
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        // The destructor does not run when the constructor throws, and destroying a joinable
        // std::thread ends the process: those already started are joined here.
        work_.notify_all();
        for (std::thread & t : threads_)
            t.join();
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

lurkit::Writers::~Writers()
{
    drainAll();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread & t : threads_)
        t.join();
    if (wakeup_) {
        try {
            vorn::Scheduler::instance().remove(*wakeup_, vorn::Scheduler::EV_ALL);
        } catch (...) {
            // On the way out: the loop will not wake for it again.
        }
    }
}

lurkit::Writers::Lane & lurkit::Writers::lane(Write write)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lanes_.push_back(std::make_unique<Lane>(std::move(write)));
    return *lanes_.back();
}

lurkit::Writers::ChunkPtr lurkit::Writers::chunk()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!kept_.empty()) {
            ChunkPtr c = std::move(kept_.back());
            kept_.pop_back();
            // A chunk being filled counts in neither held_ nor inFlight_ until it is handed off.
            held_ -= c->capacity;
            return c;
        }
    }
    return std::make_unique<Chunk>();
}

void lurkit::Writers::handOff(Lane & lane, ChunkPtr chunk, bool now)
{
    if (threads_.empty()) {
        // No threads (one core): written here and now, in the caller's thread.
        std::unique_lock<std::mutex> lock(mutex_);
        if (lane.error_ != 0)
            return;
        lock.unlock();
        int const err = lane.write_(*chunk);
        lock.lock();
        if (err != 0)
            lane.error_ = err;
        recycle(std::move(chunk));
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t const bytes = chunk->capacity;
    // Something in flight will be written and free its room: waiting ends.
    auto const room = [&] {
        // The inFlight_ == 0 case admits a chunk larger than cap_, alone; without it that wait
        // would never end.
        return lane.error_ != 0 || inFlight_ == 0
            || (lane.inFlight_ < perLane_ && held_ + bytes <= cap_);
    };
    if (!room()) {
        // Chunks queued with now false may have woken nobody; without this the wait could be for a
        // write no thread will begin.
        wakeAll();
        done_.wait(lock, room);
    }
    if (lane.error_ != 0) {
        recycle(std::move(chunk));
        return;
    }
    // Kept chunks give their room to the one in flight.
    while (held_ + bytes > cap_ && !kept_.empty()) {
        // Reached only when nothing is in flight: otherwise room() has already found that the
        // bytes fit beside the kept ones.
        held_ -= kept_.back()->capacity;
        kept_.pop_back();
    }
    held_ += bytes;
    inFlight_ += bytes;
    peak_ = std::max(peak_, inFlight_);
    ++lane.inFlight_;
    lane.queue_.push_back(std::move(chunk));
    if (lane.busy_)
        return;                         // its writer takes this one next
    // Only the first chunk of an idle lane enters it in ready_, so a lane is there at most once.
    if (lane.queue_.size() == 1)
        ready_.push_back(&lane);
    // Waking a writer costs this thread a system call: a few chunks go together.
    if (now || lane.queue_.size() >= wakeBatch) {
        lock.unlock();
        work_.notify_one();
    }
}

void lurkit::Writers::kick(Lane & lane)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A busy lane needs no ring: its writer puts it back in ready_ and looks there again before
    // sleeping.
    if (!lane.queue_.empty() && !lane.busy_)
        work_.notify_one();
}

void lurkit::Writers::wakeAll()
{
    if (!ready_.empty())
        work_.notify_all();
}

void lurkit::Writers::recycle(ChunkPtr chunk)
{
    // Only chunks of the usual size are kept: one grown for a huge record goes.
    if (chunk->capacity != standardCapacity || held_ + chunk->capacity > cap_)
        return;
    chunk->size = 0;
    chunk->ends.clear();
    held_ += chunk->capacity;
    kept_.push_back(std::move(chunk));
}

void lurkit::Writers::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stop_ || !ready_.empty(); });
        // stop_ alone does not end the thread: what is still ready is written first.
        if (ready_.empty())
            return;
        Lane & lane = *ready_.front();
        ready_.pop_front();
        ChunkPtr chunk = std::move(lane.queue_.front());
        lane.queue_.pop_front();
        // Keeps handOff() from adding the lane to ready_ while the lock is released, so no second
        // writer can overtake this chunk.
        lane.busy_ = true;
        bool const stopped = lane.error_ != 0;
        lock.unlock();
        int const err = stopped ? 0 : lane.write_(*chunk);
        lock.lock();
        lane.busy_ = false;
        --lane.inFlight_;
        // Taken off before recycle(), which tests the chunk against cap_ and counts it again if it
        // is kept.
        held_ -= chunk->capacity;
        inFlight_ -= chunk->capacity;
        recycle(std::move(chunk));
        bool rang = false;
        if (err != 0) {
            // Nothing more reaches that file: what was queued after the failure goes.
            lane.error_ = err;
            for (ChunkPtr & c : lane.queue_) {
                --lane.inFlight_;
                held_ -= c->capacity;
                inFlight_ -= c->capacity;
                recycle(std::move(c));
            }
            lane.queue_.clear();
            rang = true;
        }
        // At the back, so lanes take turns, one chunk each.
        if (!lane.queue_.empty())
            ready_.push_back(&lane);
        done_.notify_all();
        if (rang && wakeup_) {
            std::uint64_t const one = 1;
            ssize_t const n = ::write(wakeup_->fd(), &one, sizeof one);
            (void)n;                    // a full counter has rung already
        }
    }
}

void lurkit::Writers::drain(Lane & lane)
{
    std::unique_lock<std::mutex> lock(mutex_);
    wakeAll();
    // The chunk being written counts too, so an empty queue is not enough. Without threads the
    // count stays 0 and this returns at once.
    done_.wait(lock, [&] { return lane.inFlight_ == 0; });
}

void lurkit::Writers::drainAll()
{
    std::unique_lock<std::mutex> lock(mutex_);
    wakeAll();
    done_.wait(lock, [&] { return inFlight_ == 0; });
}

int lurkit::Writers::failure(Lane const & lane) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lane.error_;
}

// Belongs before the hand-offs it is to watch: a writer rings only if wakeup_ exists when its
// write fails. A later call replaces the callback and keeps the descriptor.
void lurkit::Writers::onFailure(std::function<void()> cb)
{
    std::lock_guard<std::mutex> lock(mutex_);
    onFailure_ = std::move(cb);
    if (wakeup_)
        return;
    wakeup_ = std::make_unique<vorn::FileHandle>(Wakeup());
    vorn::Scheduler::instance().add(*wakeup_, [this](vorn::FileHandle h, vorn::Scheduler::EventId e) {
        woken(h, e);
    }, vorn::Scheduler::EV_READ);
}

void lurkit::Writers::woken(vorn::FileHandle, int)
{
    std::uint64_t n;
    // One read takes the whole count and resets it, so several rings before it lead to one call of
    // cb.
    while (::read(wakeup_->fd(), &n, sizeof n) < 0 && errno == EINTR) {
    }
    std::function<void()> cb;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied so that cb runs without the lock: it may call failure() or onFailure(), which
        // take the same non-recursive mutex.
        cb = onFailure_;
    }
    if (cb)
        cb();
}

unsigned lurkit::Writers::threads() const
{
    return unsigned(threads_.size());
}

std::size_t lurkit::Writers::cap() const
{
    return cap_;
}

unsigned lurkit::Writers::perLane() const
{
    return perLane_;
}

// Counts capacities, not bytes in use: a standard chunk holding 5 bytes adds 131072.
std::size_t lurkit::Writers::peakInFlight() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}
