#include "Examples/Lurkit/files/Writers.hpp"

#include "Scheduler/Scheduler.hpp"
#include "Utils/Exception.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>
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

void lurkit::Writers::Chunk::grow(std::size_t atLeast)
{
    std::size_t more = std::max<std::size_t>(capacity, 1);
    while (more < atLeast)
        more *= 2;
    std::unique_ptr<char[]> bigger(new char[more]);
    std::memcpy(bigger.get(), bytes.get(), size);
    bytes = std::move(bigger);
    capacity = more;
}

lurkit::Writers::Buffer::Buffer(ChunkPtr chunk)
{
    use(std::move(chunk), 0);
}

void lurkit::Writers::Buffer::use(ChunkPtr chunk, std::size_t size)
{
    chunk_ = std::move(chunk);
    setp(chunk_->bytes.get(), chunk_->bytes.get() + chunk_->capacity);
    pbump(int(size));
}

char const * lurkit::Writers::Buffer::data() const
{
    return pbase();
}

std::size_t lurkit::Writers::Buffer::size() const
{
    return std::size_t(pptr() - pbase());
}

void lurkit::Writers::Buffer::drop(std::size_t n)
{
    std::size_t const rest = size() - n;
    std::memmove(chunk_->bytes.get(), chunk_->bytes.get() + n, rest);
    setp(chunk_->bytes.get(), chunk_->bytes.get() + chunk_->capacity);
    pbump(int(rest));
}

lurkit::Writers::ChunkPtr lurkit::Writers::Buffer::take(std::size_t n, ChunkPtr fresh)
{
    std::size_t const rest = size() - n;
    if (fresh->capacity < rest)
        fresh->grow(rest);
    std::memcpy(fresh->bytes.get(), chunk_->bytes.get() + n, rest);
    ChunkPtr out = std::move(chunk_);
    out->size = n;
    use(std::move(fresh), rest);
    return out;
}

lurkit::Writers::ChunkPtr lurkit::Writers::Buffer::release()
{
    chunk_->size = size();
    setp(nullptr, nullptr);
    return std::move(chunk_);
}

void lurkit::Writers::Buffer::growFrom(Writers * pool)
{
    pool_ = pool;
}

void lurkit::Writers::Buffer::grow(std::size_t atLeast)
{
    std::size_t const used = size();
    chunk_->size = used;
    std::size_t want = std::max<std::size_t>(chunk_->capacity, 1) * 2;
    while (want < atLeast)
        want *= 2;
    ChunkPtr bigger = pool_ ? pool_->larger(want) : nullptr;
    if (bigger) {
        std::memcpy(bigger->bytes.get(), chunk_->bytes.get(), used);
        bigger->ends.swap(chunk_->ends);
        bigger->owners.swap(chunk_->owners);
        std::swap(bigger, chunk_);
        pool_->keep(std::move(bigger));
    } else {
        chunk_->grow(want);
    }
    setp(chunk_->bytes.get(), chunk_->bytes.get() + chunk_->capacity);
    pbump(int(used));
}

lurkit::Writers::Buffer::int_type lurkit::Writers::Buffer::overflow(int_type c)
{
    grow(chunk_->capacity + 1);
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

char * lurkit::Writers::Buffer::reserve(std::size_t n)
{
    if (std::size_t(epptr() - pptr()) < n)
        grow(size() + n);
    return pptr();
}

void lurkit::Writers::Buffer::commit(char * end)
{
    // pbump() takes an int: a chunk holds far less than 2 GiB.
    pbump(int(end - pptr()));
}

void lurkit::Writers::Buffer::put(void const * data, std::size_t n)
{
    char * at = reserve(n);
    if (n > 0)
        std::memcpy(at, data, n);
    commit(at + n);
}

lurkit::Writers::Lane::Lane(Write write, Render render, bool drops)
    : write_(std::move(write)), render_(render), drops_(drops),
      progress_(std::chrono::steady_clock::now())
{}

void lurkit::Writers::render(Render render, char const * data, std::vector<std::size_t> const & ends,
                             ChunkPtr & out, Writers * pool)
{
    out->size = 0;
    out->ends.clear();
    out->owners.clear();
    out->ends.reserve(ends.size());
    std::vector<std::size_t> at;
    at.swap(out->ends);
    Buffer buffer(std::move(out));
    buffer.growFrom(pool);
    std::ostream os(&buffer);
    // No memory for a record's text must fail the file, not lose the record unseen.
    os.exceptions(std::ios::badbit);
    std::size_t begin = 0;
    try {
        for (std::size_t end : ends) {
            render(std::string_view(data + begin, end - begin), os);
            at.push_back(buffer.size());
            begin = end;
        }
    } catch (...) {
        out = buffer.release();
        throw;
    }
    out = buffer.release();
    out->ends.swap(at);
}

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
    // Not one per file: the records of one busy file are rendered by several at once.
    return std::min(cores - 1, 4u);
}

lurkit::Writers::Writers(unsigned threads, std::size_t cap, unsigned perLane)
    : cap_(cap), perLane_(std::max(1u, perLane)), renderAhead_(threads + 2)
{
    // Signals are the loop's (a signalfd): none may land in a writer.
    sigset_t all, old;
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
    wakeupRegistration_.reset();
}

lurkit::Writers::Lane & lurkit::Writers::lane(Write write, Render render, bool drops)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lanes_.push_back(std::make_unique<Lane>(std::move(write), render, drops));
    return *lanes_.back();
}

lurkit::Writers::ChunkPtr lurkit::Writers::chunk(std::size_t capacity)
{
    // The smallest kept one of at least that size, grown to four times it at most: a
    // file that gets a much larger one and then idles would hold it; and one that
    // renders large records would grow a fresh one of the usual size each time.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto best = kept_.end();
        for (auto k = kept_.begin(); k != kept_.end(); ++k) {
            std::size_t const c = (*k)->capacity;
            if (c >= capacity && c <= 4 * capacity && (best == kept_.end() || c < (*best)->capacity))
                best = k;
        }
        if (best != kept_.end()) {
            ChunkPtr c = std::move(*best);
            kept_.erase(best);
            keptBytes_ -= c->capacity;
            return c;
        }
    }
    return std::make_unique<Chunk>(capacity);
}

lurkit::Writers::ChunkPtr lurkit::Writers::larger(std::size_t atLeast)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto k = kept_.rbegin(); k != kept_.rend(); ++k) {
        if ((*k)->capacity < atLeast)
            continue;
        ChunkPtr c = std::move(*k);
        kept_.erase(std::next(k).base());
        keptBytes_ -= c->capacity;
        return c;
    }
    return nullptr;
}

void lurkit::Writers::keep(ChunkPtr chunk)
{
    std::unique_lock<std::mutex> lock(mutex_);
    recycle(std::move(chunk));
    release(lock);
}

bool lurkit::Writers::caughtUp(Lane const & lane) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lane.renderNext_ >= lane.queue_.size() && lane.queue_.size() <= 2 * wakeBatch;
}

void lurkit::Writers::handOff(Lane & lane, ChunkPtr chunk, bool now, bool rendered)
{
    if (threads_.empty()) {
        // No threads (one core): rendered and written here and now, in the caller's thread.
        std::unique_lock<std::mutex> lock(mutex_);
        if (lane.error_ != 0)
            return;
        lock.unlock();
        int err = 0;
        if (lane.render_ && !rendered) {
            ChunkPtr out = this->chunk();
            try {
                render(lane.render_, chunk->bytes.get(), chunk->ends, out, this);
                out->owners.swap(chunk->owners);
                out->unwrittenBefore = chunk->unwrittenBefore;
                std::swap(chunk, out);
            } catch (std::bad_alloc const &) {
                err = ENOMEM;
            }
            keep(std::move(out));
        }
        // A lane that drops waits here as any other: there is no other thread to write.
        while (err == 0 && (err = lane.write_(*chunk)) == EAGAIN && lane.drops_) {
            err = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(retryMs));
        }
        lock.lock();
        if (err != 0)
            lane.error_ = err;
        recycle(std::move(chunk));
        release(lock);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t const bytes = chunk->capacity;
    // Something in flight will be written and free its room: waiting ends.
    auto const room = [&] {
        return lane.error_ != 0 || inFlight_ == 0
            || (lane.inFlight_ < perLane_ && held_ + bytes <= cap_);
    };
    if (lane.drops_ && lane.error_ == 0) {
        // Half the room at most, so the other files keep theirs; beyond it, waited for
        // while the lane moves, dropped once it has not for a while: a reader that does
        // not keep up loses records, never the run its time.
        auto const share = [&] {
            return inFlight_ == 0 || (lane.inFlight_ < perLane_ && lane.held_ + bytes <= cap_ / 2
                                      && held_ + bytes <= cap_);
        };
        auto const moving = [&] {
            return std::chrono::steady_clock::now() - lane.progress_
                   < std::chrono::milliseconds(dropAfterMs);
        };
        if (!share())
            wakeAll();
        while (!share() && moving() && lane.error_ == 0)
            done_.wait_for(lock, std::chrono::milliseconds(retryMs));
        if (lane.error_ != 0 || !share()) {
            lane.dropped_ += chunk->ends.size();
            lane.unwritten_ += chunk->ends.size();
            recycle(std::move(chunk));
            release(lock);
            return;
        }
        chunk->unwrittenBefore = lane.dropped_;
        lane.dropped_ = 0;
        lane.held_ += bytes;
    }
    if (!room()) {
        wakeAll();
        // Rather than idle, this thread renders what the writers have not begun: on few
        // cores they are what holds it up.
        while (!room()) {
            if (!renderable_.empty())
                renderOne(lock);
            else
                done_.wait(lock);
        }
    }
    if (lane.error_ != 0) {
        recycle(std::move(chunk));
        release(lock);
        return;
    }
    held_ += bytes;
    inFlight_ += bytes;
    peak_ = std::max(peak_, inFlight_);
    ++lane.inFlight_;
    if (!lane.render_ || rendered) {
        // Past the chunks begun: none renders it again (renderOne() passes it by).
        if (lane.render_ && lane.renderNext_ == lane.queue_.size())
            ++lane.renderNext_;
        lane.queue_.push_back(Entry{ std::move(chunk), true, true, lane.drops_ ? bytes : 0 });
        if (lane.busy_)
            return;                     // its writer takes this one next
        if (lane.queue_.size() == 1)
            ready_.push_back(&lane);
        if (lane.render_) {
            // Rendered here: only its write is left, and a few go together.
            if (now || lane.queue_.size() >= wakeBatch) {
                lock.unlock();
                work_.notify_one();
            }
            return;
        }
    } else {
        lane.queue_.push_back(Entry{ std::move(chunk), true, false, lane.drops_ ? bytes : 0 });
        list(lane);
    }
    // Waking a writer costs this thread a system call: a few chunks go together.
    if (now || lane.queue_.size() - lane.renderNext_ >= wakeBatch) {
        lock.unlock();
        work_.notify_one();
    }
}

void lurkit::Writers::list(Lane & lane)
{
    if (!lane.listed_ && lane.render_ && lane.renderNext_ < lane.queue_.size()
        && lane.renderNext_ < renderAhead_) {
        renderable_.push_back(&lane);
        lane.listed_ = true;
    }
}

void lurkit::Writers::kick(Lane & lane)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if ((!lane.queue_.empty() && !lane.busy_) || !renderable_.empty())
        work_.notify_one();
}

void lurkit::Writers::wakeAll()
{
    if (!ready_.empty() || !renderable_.empty())
        work_.notify_all();
}

void lurkit::Writers::recycle(ChunkPtr chunk)
{
    // Grown ones too: a fresh chunk costs a page fault for each page it fills.
    if (!chunk)
        return;
    if (chunk->capacity > maxKept || chunk->capacity > cap_ / 4) {
        dropped_.push_back(std::move(chunk));
        return;
    }
    // The oldest kept ones make room: what comes back now is what is asked for next.
    std::size_t old = 0;
    while (keptBytes_ + chunk->capacity > cap_ / 4) {
        keptBytes_ -= kept_[old]->capacity;
        dropped_.push_back(std::move(kept_[old++]));
    }
    kept_.erase(kept_.begin(), kept_.begin() + std::ptrdiff_t(old));
    chunk->size = 0;
    chunk->ends.clear();
    chunk->owners.clear();
    chunk->unwrittenBefore = 0;
    keptBytes_ += chunk->capacity;
    kept_.push_back(std::move(chunk));
}

void lurkit::Writers::release(std::unique_lock<std::mutex> & lock)
{
    if (dropped_.empty())
        return;
    // Freed outside the lock: giving memory back is a system call.
    std::vector<ChunkPtr> gone;
    gone.swap(dropped_);
    lock.unlock();
    gone.clear();
    lock.lock();
}

void lurkit::Writers::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        auto const work = [&] { return stop_ || !ready_.empty() || !renderable_.empty(); };
        // Tried again when due, whatever else there is to do: other files that keep the
        // writers busy must not keep a lane that waits for its reader from ever going.
        if (!waiting_.empty() && std::chrono::steady_clock::now() >= retryAt_)
            retry();
        if (waiting_.empty()) {
            work_.wait(lock, work);
        } else if (!work_.wait_until(lock, retryAt_, work)) {
            retry();
            continue;
        }
        // Writing first: it frees memory, and what waits for the file is what is ready.
        if (!ready_.empty())
            writeOne(lock);
        else if (!renderable_.empty())
            renderOne(lock);
        else
            return;
    }
}

void lurkit::Writers::renderOne(std::unique_lock<std::mutex> & lock)
{
    Lane & lane = *renderable_.front();
    renderable_.pop_front();
    lane.listed_ = false;
    // Those handed off rendered are passed by.
    while (lane.renderNext_ < lane.queue_.size() && lane.queue_[lane.renderNext_].rendered)
        ++lane.renderNext_;
    if (lane.renderNext_ >= lane.queue_.size() || lane.renderNext_ >= renderAhead_)
        return;
    // Over the budget only a lane's next chunk: it is listed again when that is written.
    if (lane.renderNext_ > 0 && rendered_ >= cap_ / 4 && lane.error_ == 0)
        return;
    Entry & entry = lane.queue_[lane.renderNext_++];
    list(lane);                         // its next chunk, for another writer
    if (lane.listed_)
        work_.notify_one();
    int err = 0;
    if (lane.error_ == 0) {
        std::size_t const room = entry.chunk->capacity;
        lock.unlock();
        ChunkPtr out = chunk();
        try {
            render(lane.render_, entry.chunk->bytes.get(), entry.chunk->ends, out, this);
        } catch (std::bad_alloc const &) {
            err = ENOMEM;
        }
        lock.lock();
        if (err == 0) {
            // The rendered chunk takes the given one's place, on the budget of its kind.
            held_ -= room;
            inFlight_ += out->capacity - room;
            rendered_ += out->capacity;
            peak_ = std::max(peak_, inFlight_);
            out->owners.swap(entry.chunk->owners);
            out->unwrittenBefore = entry.chunk->unwrittenBefore;
            std::swap(entry.chunk, out);
            entry.given = false;
            done_.notify_all();         // the given one's room is free
        }
        recycle(std::move(out));
        release(lock);
    }
    // A chunk of a stopped lane is left as given: its writer only takes it off the lane.
    entry.rendered = true;
    if (&lane.queue_.front() == &entry && !lane.busy_) {
        ready_.push_back(&lane);
        work_.notify_one();             // rendered by the receiving thread: a writer must know
    }
    if (err != 0)
        stop(lane, err);
}

void lurkit::Writers::writeOne(std::unique_lock<std::mutex> & lock)
{
    Lane & lane = *ready_.front();
    ready_.pop_front();
    Entry entry = std::move(lane.queue_.front());
    lane.queue_.pop_front();
    if (lane.renderNext_ > 0)
        --lane.renderNext_;
    lane.busy_ = true;
    bool const stopped = lane.error_ != 0;
    lock.unlock();
    int const err = stopped ? 0 : lane.write_(*entry.chunk);
    lock.lock();
    if (err == EAGAIN && lane.drops_ && lane.error_ == 0) {
        // Nothing could go now: first in its lane again, tried again shortly.
        lane.queue_.push_front(std::move(entry));
        if (lane.render_)
            ++lane.renderNext_;         // it is rendered: the next to render is after it
        lane.busy_ = false;
        if (waiting_.empty())
            retryAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryMs);
        waiting_.push_back(&lane);
        done_.notify_all();
        return;
    }
    lane.busy_ = false;
    lane.progress_ = std::chrono::steady_clock::now();
    --lane.inFlight_;
    lane.held_ -= entry.charged;
    std::size_t const room = entry.chunk->capacity;
    (entry.given ? held_ : rendered_) -= room;
    inFlight_ -= room;
    if (err == EAGAIN && lane.drops_)
        lane.unwritten_ += entry.chunk->ends.size();   // stopped while it waited
    recycle(std::move(entry.chunk));
    if (!lane.queue_.empty() && lane.queue_.front().rendered)
        ready_.push_back(&lane);
    list(lane);
    done_.notify_all();
    release(lock);
    if (err != 0 && lane.error_ == 0)
        stop(lane, err);
}

void lurkit::Writers::stop(Lane & lane, int err)
{
    // Nothing more reaches that file: what was queued after the failure is taken off
    // the lane unwritten, as it comes up.
    lane.error_ = err;
    done_.notify_all();
    if (wakeup_) {
        std::uint64_t const one = 1;
        ssize_t const n = ::write(wakeup_->fd(), &one, sizeof one);
        (void)n;                        // a full counter has rung already
    }
}

void lurkit::Writers::retry()
{
    for (Lane * lane : waiting_)
        if (!lane->busy_ && !lane->queue_.empty() && lane->queue_.front().rendered)
            ready_.push_back(lane);
    waiting_.clear();
}

bool lurkit::Writers::settled(Lane & lane)
{
    if (lane.inFlight_ == 0)
        return true;
    if (!lane.drops_ || lane.error_ != 0
        || std::chrono::steady_clock::now() - lane.progress_ < std::chrono::milliseconds(stallLimitMs))
        return false;
    // Its reader stopped reading: what it holds is dropped as after a failure.
    for (Entry const & e : lane.queue_)
        lane.unwritten_ += e.chunk->ends.size();
    stop(lane, EPIPE);
    retry();
    work_.notify_all();
    return false;
}

void lurkit::Writers::drain(Lane & lane)
{
    std::unique_lock<std::mutex> lock(mutex_);
    wakeAll();
    while (!settled(lane))
        done_.wait_for(lock, std::chrono::milliseconds(100));
}

bool lurkit::Writers::allSettled(bool dropping)
{
    bool done = true;
    for (auto & lane : lanes_)
        if (dropping || !lane->drops_)
            done = settled(*lane) && done;
    return done;
}

void lurkit::Writers::drainAll(bool dropping)
{
    std::unique_lock<std::mutex> lock(mutex_);
    wakeAll();
    while (!allSettled(dropping))
        done_.wait_for(lock, std::chrono::milliseconds(100));
}

bool lurkit::Writers::drainAllFor(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    wakeAll();
    auto const until = std::chrono::steady_clock::now() + limit;
    while (!allSettled(true)) {
        auto const now = std::chrono::steady_clock::now();
        if (now >= until)
            return false;
        done_.wait_until(lock, std::min(until, now + std::chrono::milliseconds(100)));
    }
    return true;
}

std::uint64_t lurkit::Writers::unwritten(Lane const & lane) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lane.unwritten_;
}

int lurkit::Writers::failure(Lane const & lane) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lane.error_;
}

void lurkit::Writers::onFailure(std::function<void()> cb)
{
    onFailure(std::move(cb), vorn::Scheduler::instance());
}

void lurkit::Writers::onFailure(std::function<void()> cb, vorn::Scheduler & loop)
{
    std::lock_guard<std::mutex> lock(mutex_);
    onFailure_ = std::move(cb);
    if (wakeup_)
        return;
    wakeup_ = std::make_unique<vorn::FileHandle>(Wakeup());
    wakeupRegistration_ = vorn::Scheduler::Registration(
        loop, *wakeup_, [this](vorn::FileHandle h, vorn::Scheduler::EventId e) { woken(h, e); },
        vorn::Scheduler::EV_READ);
}

void lurkit::Writers::woken(vorn::FileHandle, int)
{
    std::uint64_t n;
    while (::read(wakeup_->fd(), &n, sizeof n) < 0 && errno == EINTR) {
    }
    std::function<void()> cb;
    {
        std::lock_guard<std::mutex> lock(mutex_);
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

std::size_t lurkit::Writers::peakInFlight() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}
