/*
 * Starts written file data on its way to the device early and later drops it from the page cache,
 * so that it does not pile up there. After a write, wrote() asks the file's Plan which whole steps
 * are due and posts them to Device, whose single thread makes the calls that may wait. An Entry,
 * shared by both sides, carries the ranges under Device's mutex and owns a separate descriptor.
 * Settings are read when a file begins, so configure() has to come before that. A failure here
 * just ends this service for the file; its writing goes on.
 */
#include "Examples/Lurkit/files/Writeback.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Range = lurkit::Writeback::Range;
using Steps = lurkit::Writeback::Steps;

// Held by the Writeback and, once posted, by the thread's list; whichever lets go last closes the
// descriptor. It cannot be copied, as two copies would close the same number twice.
struct lurkit::Writeback::Entry
{
    Entry(int own, std::uint64_t step) : fd(own), chunk(step) {}
    ~Entry() { ::close(fd); }
    Entry(Entry const &) = delete;
    Entry & operator=(Entry const &) = delete;

    int const fd;                   // the writeback thread's own, read-only
    std::uint64_t const chunk;      // the most one wait covers
    // Guarded by the thread's mutex.
    Range start;
    Range drop;
    // Set once the entry is in the thread's list, so later posts merge into it instead of adding
    // it again.
    bool listed = false;
    bool retired = false;
};

namespace {

    using Entry = lurkit::Writeback::Entry;

    // Atomic, since any thread may begin a file while another configures. Files already begun keep
    // the settings their Plan copied.
    std::atomic<std::uint64_t> configuredStep{ lurkit::Writeback::Settings().step };
    std::atomic<std::uint64_t> configuredBehind{ lurkit::Writeback::Settings().behind };

    // Ranges of one file come in order; after a file was cut back they may not follow
    // on, and the hull then covers both: a range that holds no dirty page costs nothing.
    void merge(Range & into, Range r)
    {
        if (r.empty())
            return;
        if (into.empty()) {
            into = r;
            return;
        }
        // [0,8) and [16,24) become [0,24).
        into.from = std::min(into.from, r.from);
        into.to = std::max(into.to, r.to);
    }

    // The one thread that talks to the device for every file of the process.
    class Device
    {
    public:
        static Device & instance()
        {
            static Device device;
            return device;
        }

        ~Device()
        {
            {
                // Set under the mutex, so the thread cannot check stop_, miss the change and then
                // sleep through the notification.
                std::lock_guard<std::mutex> lock(mutex_);
                stop_ = true;
            }
            wake_.notify_one();
            if (thread_.joinable())
                thread_.join();
        }

        // False when there is no thread to do it (none could be started).
        bool post(std::shared_ptr<Entry> const & e, Steps const & steps) noexcept
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failed_ || stop_)
                return false;
            try {
                // Started by the first post, so a process that posts nothing has no extra thread.
                // The new thread blocks on the mutex until this call returns.
                if (!thread_.joinable())
                    thread_ = std::thread([this] { run(); });
                if (!e->listed)
                    entries_.push_back(e);
            } catch (...) {
                // Stays set: after one failure to start the thread or grow the list, every later
                // post in the process is turned down.
                failed_ = true;
                return false;
            }
            e->listed = true;
            merge(e->start, steps.start);
            merge(e->drop, steps.drop);
            wake_.notify_one();
            return true;
        }

        void retire(std::shared_ptr<Entry> const & e) noexcept
        {
            std::lock_guard<std::mutex> lock(mutex_);
            e->retired = true;
            // Work not yet taken is forgotten. A range the thread is busy with runs to its end, as
            // the thread holds its own reference; retiring does not wait for it.
            e->start = e->drop = Range();
            wake_.notify_one();
        }

    private:
        Device() = default;

        void run()
        {
            std::unique_lock<std::mutex> lock(mutex_);
            std::size_t next = 0;
            for (;;) {
                // Swept on each round under the mutex, which is what lets a retired file's
                // descriptor close soon after the wake-up.
                entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                              [](auto const & e) { return e->retired; }),
                               entries_.end());
                if (stop_)
                    return;
                std::shared_ptr<Entry> e;
                Range r;
                bool wait = false;
                std::size_t const n = entries_.size();
                // Every start first: issuing one never waits for the device, a drop may.
                for (std::size_t k = 0; k < n && !e; ++k)
                    if (!entries_[k]->start.empty()) {
                        e = entries_[k];
                        r = e->start;
                        e->start = Range();
                    }
                // Then a step of one file's drops, the files in turn.
                for (std::size_t k = 0; k < n && !e; ++k) {
                    // next may have passed the end or the list may have shrunk; the remainder
                    // brings it back in range. With an empty list the loop body is not entered, so
                    // there is no division by zero.
                    std::size_t const at = (next + k) % n;
                    Entry & x = *entries_[at];
                    if (x.drop.empty())
                        continue;
                    e = entries_[at];
                    // One chunk a turn, so a file far behind does not hold up the others: with a
                    // chunk of 8, a drop of [0,24) gives [0,8) now and leaves [8,24).
                    r = Range{ x.drop.from, std::min(x.drop.to, x.drop.from + x.chunk) };
                    x.drop.from = r.to;
                    wait = true;
                    next = at + 1;
                }
                if (!e) {
                    // Needs no predicate: any wake-up, spurious ones too, goes round and looks at
                    // the lists again.
                    wake_.wait(lock);
                    continue;
                }
                // Released while the device works, so a thread posting ranges is not held up by a
                // slow disk.
                lock.unlock();
                issue(e->fd, r, wait);
                e.reset();
                lock.lock();
            }
        }

        // Errors are not ours to report: a write that fails is met by the file's writer.
        static void issue(int fd, Range r, bool wait)
        {
            off_t const from = off_t(r.from);
            // A length of 0 would mean up to the end of the file for both calls. It cannot occur:
            // run() passes non-empty ranges, and begin() makes no entry for a step of 0.
            off_t const len = off_t(r.to - r.from);
            // Starting is enough for a new range. Before a drop the pages must have been written,
            // since POSIX_FADV_DONTNEED leaves dirty pages in the cache; hence the full wait
            // below.
            if (!wait) {
                (void)::sync_file_range(fd, from, len, SYNC_FILE_RANGE_WRITE);
                return;
            }
            (void)::sync_file_range(fd, from, len, SYNC_FILE_RANGE_WAIT_BEFORE
                                    | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            (void)::posix_fadvise(fd, from, len, POSIX_FADV_DONTNEED);
        }

        std::mutex mutex_;
        std::condition_variable wake_;
        std::vector<std::shared_ptr<Entry>> entries_;
        std::thread thread_;
        bool stop_ = false;
        bool failed_ = false;
    };

    std::uint64_t size(std::string const & text, char const * what)
    {
        std::size_t k = 0;
        std::uint64_t v = 0;
        for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) {
            // Checked before multiplying: any v that passes can take ten times itself plus a digit
            // of 9 without wrapping.
            if (v > (UINT64_MAX - 9) / 10)
                throw std::invalid_argument(std::string(what) + " '" + text + "' is too large");
            v = v * 10 + std::uint64_t(text[k] - '0');
        }
        std::size_t const digits = k;
        unsigned shift = 0;
        // A unit must be the very last character: "64K" gives 65,536, while "64KB" leaves
        // characters over and is refused below.
        if (digits > 0 && k + 1 == text.size()) {
            switch (text[k]) {
            case 'k': case 'K': shift = 10; break;
            case 'm': case 'M': shift = 20; break;
            case 'g': case 'G': shift = 30; break;
            default: break;
            }
            if (shift)
                ++k;
        }
        if (digits == 0 || k != text.size())
            throw std::invalid_argument(std::string(what) + " '" + text
                                        + "' is not a size (bytes, or a number with K, M or G)");
        if (v > (UINT64_MAX >> shift))
            throw std::invalid_argument(std::string(what) + " '" + text + "' is too large");
        return v << shift;
    }

}

// "8M,32M" gives a step of 8,388,608 and a distance of 33,554,432 bytes. Without a comma the
// distance keeps its default; with a comma and nothing after it, size() throws.
lurkit::Writeback::Settings lurkit::Writeback::parse(std::string const & text)
{
    std::size_t const comma = text.find(',');
    Settings s;
    s.step = size(text.substr(0, comma), "writeback step");
    if (s.step < minStep || s.step > maxStep)
        throw std::invalid_argument("writeback step '" + text.substr(0, comma)
                                    + "' is not from 64K to 1G");
    if (comma != std::string::npos) {
        std::string const behind = text.substr(comma + 1);
        s.behind = size(behind, "writeback distance");
        if (s.behind > maxBehind)
            throw std::invalid_argument("writeback distance '" + behind + "' is over 1024G");
    }
    return s;
}

void lurkit::Writeback::configure(Settings settings)
{
    configuredStep = settings.step;
    configuredBehind = settings.behind;
}

lurkit::Writeback::Settings lurkit::Writeback::settings()
{
    Settings s;
    s.step = configuredStep;
    s.behind = configuredBehind;
    return s;
}

lurkit::Writeback::Plan::Plan(Settings settings)
    : settings_(settings)
{}

void lurkit::Writeback::Plan::restart()
{
    fresh_ = true;
}

// Takes the file's end and returns what became due since the last call, in whole steps. With step
// 8 and behind 16, counting from 0: an end of 20 starts [0,16) and drops nothing; an end of 41
// starts [16,40) and drops [0,24), leaving 16 behind the started mark.
lurkit::Writeback::Steps lurkit::Writeback::Plan::advance(std::uint64_t end)
{
    std::uint64_t const step = settings_.step;
    Steps s;
    if (step == 0)
        return s;
    std::uint64_t const whole = end - end % step;
    // A new file, or one cut back (by logrotate's copytruncate, say): counted from here.
    if (fresh_ || end < started_) {
        fresh_ = false;
        // Nothing before this point is started or dropped; the first range begins at the last step
        // boundary at or below end.
        started_ = dropped_ = whole;
        return s;
    }
    if (whole > started_) {
        s.start = Range{ started_, whole };
        started_ = whole;
    }
    // This comparison also guarantees that started_ is at least behind, so the subtraction below
    // cannot wrap.
    if (started_ >= dropped_ + settings_.behind) {
        std::uint64_t const below = started_ - settings_.behind;
        // The distance need not be a multiple of the step: started 40, behind 12 and step 8 give
        // 28, rounded down to 24.
        std::uint64_t const to = below - below % step;
        if (to > dropped_) {
            s.drop = Range{ dropped_, to };
            dropped_ = to;
        }
    }
    return s;
}

lurkit::Writeback::Writeback()
    : plan_(Settings())
{}

lurkit::Writeback::~Writeback()
{
    if (entry_)
        Device::instance().retire(entry_);
}

bool lurkit::Writeback::active() const
{
    return entry_ != nullptr;
}

void lurkit::Writeback::begin(int fd) noexcept
{
    if (entry_) {
        Device::instance().retire(entry_);
        entry_.reset();
    }
    // Remembered even when the checks below turn the file down, so wrote() does not repeat them
    // for each write to the same descriptor.
    fd_ = fd;
    Settings const s = settings();
    plan_ = Plan(s);
    struct stat st, out;
    struct statfs fs;
    if (s.step == 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    dev_ = std::uint64_t(st.st_dev);
    ino_ = std::uint64_t(st.st_ino);
    // Compared by device and inode, so the file behind standard output is left alone whichever
    // descriptor leads to it.
    if (::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino)
        return;
    // These file systems keep their data in memory, so there is no device to write it to.
    if (::fstatfs(fd, &fs) != 0 || fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC)
        return;
    // A description of our own: closing it, whenever the thread is done, leaves the
    // file's lock alone, and a wait on it reports no error the file's writer would miss.
    std::string const self = "/proc/self/fd/" + std::to_string(fd);
    // Opening through /proc reaches the file the descriptor is on, even if its path was renamed or
    // removed. Reading rights are enough for both calls the thread makes.
    int const own = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (own < 0)
        return;
    try {
        entry_ = std::make_shared<Entry>(own, s.step);
    } catch (...) {
        ::close(own);
    }
}

void lurkit::Writeback::wrote(int fd) noexcept
{
    if (fd != fd_)
        begin(fd);
    if (!entry_)
        return;
    // The offset after a write is where that write ended; on an appending descriptor this follows
    // an outside truncation too, which advance() sees as an end below its mark.
    off_t const end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0)
        return;
    Steps const steps = plan_.advance(std::uint64_t(end));
    if (steps.start.empty() && steps.drop.empty())
        return;
    // The same number may name another file by now: that one begins afresh.
    struct stat st;
    // Reached only when a range is due, so most small writes cost no fstat.
    if (::fstat(fd, &st) == 0 && (std::uint64_t(st.st_dev) != dev_ || std::uint64_t(st.st_ino) != ino_)) {
        begin(fd);
        if (entry_)
            plan_.advance(std::uint64_t(end));
        return;
    }
    // Without a thread the entry is let go, and later calls for this file return early.
    if (!Device::instance().post(entry_, steps))
        entry_.reset();
}
