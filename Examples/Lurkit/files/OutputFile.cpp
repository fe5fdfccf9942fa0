#include "Examples/Lurkit/files/OutputFile.hpp"

#include "Scheduler/Scheduler.hpp"
#include "Utils/Exception.hpp"
#include "Utils/impl/membind.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

    unsigned long const flushDelayMs = 100;
    std::size_t const batchSize = 64 * 1024;

    // The error for something other than a regular file at a record file's path: what
    // open(2) itself says for a link under O_NOFOLLOW, a directory, or a FIFO without
    // reader.
    int notRegular(mode_t mode)
    {
        if (S_ISLNK(mode))
            return ELOOP;
        if (S_ISDIR(mode))
            return EISDIR;
        return ENXIO;
    }

    // A regular file with another name too (a hard link planted at the path): emptying or
    // writing it would empty or write that other name's file.
    int sharedFile(struct stat const & st)
    {
        return st.st_nlink > 1 ? EMLINK : 0;
    }

    // Writes n bytes from data, going on after a short write and an interruption, and
    // waiting where the descriptor is one that does not wait (a non-blocking standard
    // output); done: how many went. Returns 0 or the error that stopped it.
    int writeAll(int fd, char const * data, std::size_t n, std::size_t & done)
    {
        while (done < n) {
            ssize_t const r = ::write(fd, data + done, n - done);
            if (r > 0) {
                done += std::size_t(r);
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p = { fd, POLLOUT, 0 };
                if (::poll(&p, 1, -1) >= 0 || errno == EINTR)
                    continue;
            }
            return r < 0 ? errno : EIO;
        }
        return 0;
    }

}

std::string const lurkit::OutputFile::standardOutput = "-";

lurkit::OutputFile::OutputFile(std::string path, FlushTimer & timer)
    : path_(std::move(path)), timer_(timer), stream_(&buffer_), failed_(false),
      stdout_(path_ == standardOutput)
{
    // A record that cannot be buffered (no memory) must end the run, not vanish.
    stream_.exceptions(std::ios::badbit);
    timer_.add(this);
}

lurkit::OutputFile::~OutputFile()
{
    timer_.remove(this);
    try {
        drainOut();
    } catch (...) {
        // On the way out after another failure: the file keeps its whole records.
    }
}

int lurkit::irregularPath(std::string const & path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : errno;
    return S_ISREG(st.st_mode) ? sharedFile(st) : notRegular(st.st_mode);
}

void lurkit::OutputFile::check() const
{
    if (stdout_)
        return;
    if (int const err = irregularPath(path_))
        fail(err);
}

namespace {

    [[noreturn]] void failOn(std::string const & path, int err)
    {
        throw vorn::SystemException(path.c_str(), err);
    }

    // A new descriptor on the path, checked, not yet locked.
    int openRegular(std::string const & path)
    {
        // O_NONBLOCK: a FIFO without reader fails at once instead of waiting for one. Read
        // too where allowed, so that appending can look at what the file holds.
        int const flags = O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        int fd = ::open(path.c_str(), O_RDWR | flags, 0666);
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.c_str(), O_WRONLY | flags, 0666);
        if (fd < 0)
            failOn(path, errno);
        vorn::FileBody body(fd);
        struct stat st;
        if (::fstat(fd, &st) != 0)
            failOn(path, errno);
        if (!S_ISREG(st.st_mode))
            failOn(path, notRegular(st.st_mode));
        if (int const err = sharedFile(st))
            failOn(path, err);
        try {
            body.blocking(true);
        } catch (vorn::SystemException const & e) {
            failOn(path, e.err);
        }
        body.fd(-1);
        return fd;
    }

    void lock(int fd, std::string const & path)
    {
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EINTR)
                failOn(path, errno);
        }
    }

}

int lurkit::openLockedFile(std::string const & path)
{
    vorn::FileBody body(openRegular(path));
    lock(body.fd(), path);
    int const fd = body.fd();
    body.fd(-1);
    return fd;
}

void lurkit::OutputFile::open()
{
    if (stdout_) {
        // A descriptor of our own on the same file: closing it leaves stdout as it was.
        int const fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            fail(errno);
        file_.fd(fd);
        struct stat st;
        regularOut_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        pipeOut_ = !regularOut_ && S_ISFIFO(st.st_mode);
        return;
    }
    file_.fd(openLockedFile(path_));
}

void lurkit::OutputFile::mayEmpty() const
{
    if (stdout_)
        return;
    // ftruncate(2) refuses an append-only or immutable file; the flags say so beforehand.
    int flags = 0;
    if (::ioctl(file_.fd(), FS_IOC_GETFLAGS, &flags) == 0
        && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)))
        fail(EPERM);
}

void lurkit::OutputFile::empty()
{
    if (stdout_)
        return;
    if (::ftruncate(file_.fd(), 0) != 0)
        fail(errno);
    writeHeaderIfEmpty();
}

void lurkit::OutputFile::wholeEnd(std::function<std::uint64_t(int, std::uint64_t)> end,
                                  char boundary)
{
    wholeEnd_ = std::move(end);
    boundary_ = boundary;
}

void lurkit::OutputFile::beforeAppend(std::function<std::string(int, std::uint64_t)> follow)
{
    beforeAppend_ = std::move(follow);
}

void lurkit::OutputFile::verify()
{
    if (stdout_)
        return;
    struct stat st;
    if (::fstat(file_.fd(), &st) != 0)
        fail(errno);
    if (st.st_size == 0) {
        writeHeaderIfEmpty();
        return;
    }
    if (!header_.empty() && !verifyHeader())
        return;
    if (!wholeEnd_)
        return;
    std::uint64_t whole;
    try {
        if (beforeAppend_) {
            std::string const note = beforeAppend_(file_.fd(), std::uint64_t(st.st_size));
            if (!note.empty())
                std::cerr << "lurkit: " << path_ << ": " << note << "\n" << std::flush;
        }
        whole = wholeEnd_(file_.fd(), std::uint64_t(st.st_size));
    } catch (vorn::SystemException const & e) {
        // A file we may not read (opened write-only): appended to as it is.
        if (e.err == EBADF)
            return;
        fail(e.err);
    } catch (std::runtime_error const & e) {
        throw std::runtime_error(path_ + ": " + e.what() + ": cannot append to it");
    }
    if (whole < std::uint64_t(st.st_size)) {
        if (::ftruncate(file_.fd(), off_t(whole)) != 0)
            fail(errno);
        std::cerr << "lurkit: " << path_ << ": cut off " << std::uint64_t(st.st_size) - whole
                  << " bytes of a last record cut short, to append after the whole ones\n"
                  << std::flush;
        writeHeaderIfEmpty();
    }
    endOnBoundary(whole);
}

void lurkit::OutputFile::endOnBoundary(std::uint64_t size)
{
    // What someone else wrote last may end within a line: the first record appended
    // begins on a line of its own all the same.
    char last;
    if (boundary_ == '\0' || size == 0 || ::pread(file_.fd(), &last, 1, off_t(size - 1)) != 1
        || last == boundary_)
        return;
    std::size_t done = 0;
    if (int const err = writeAll(file_.fd(), &boundary_, 1, done))
        fail(err);
}

bool lurkit::OutputFile::verifyHeader()
{
    std::string head(header_.size(), '\0');
    ssize_t const n = ::pread(file_.fd(), head.data(), head.size(), 0);
    if (n < 0)
        fail(errno);
    head.resize(std::size_t(n));
    if (head.size() < header_.size() && header_.compare(0, head.size(), head) == 0) {
        // Torn within the header itself: nothing whole to keep.
        if (::ftruncate(file_.fd(), 0) != 0)
            fail(errno);
        std::cerr << "lurkit: " << path_ << ": cut off " << head.size()
                  << " bytes of a header cut short, to append after the whole ones\n"
                  << std::flush;
        writeHeaderIfEmpty();
        return false;
    }
    // The kind of file (magic number and version) and of frames (link type) must match;
    // the length the frames were cut to need not.
    auto same = [&](std::size_t at, std::size_t n) {
        return head.size() >= at + n && head.compare(at, n, header_, at, n) == 0;
    };
    if (!same(0, 8) || (header_.size() >= 24 && !same(20, 4)))
        throw std::runtime_error(path_ + ": not a file this monitor wrote, or written with "
                                 "other settings: cannot append to it");
    return true;
}

void lurkit::OutputFile::header(std::string bytes)
{
    header_ = std::move(bytes);
}

int lurkit::OutputFile::writeHeader()
{
    struct stat st;
    if (header_.empty() || !file_.valid() || ::fstat(file_.fd(), &st) != 0 || st.st_size != 0)
        return 0;
    std::size_t done = 0;
    int const err = writeAll(file_.fd(), header_.data(), header_.size(), done);
    if (err)
        cutBack(done, 0);
    return err;
}

void lurkit::OutputFile::writeHeaderIfEmpty()
{
    if (failed_)
        return;
    if (int const err = writeHeader())
        failNow(err);
}

void lurkit::OutputFile::reopen()
{
    // Standard output is not ours to reopen, nor to wait for: its reader may not read.
    if (stdout_) {
        flush();
        return;
    }
    drainOut();
    vorn::FileBody body(openRegular(path_));
    // While the old descriptor holds the lock, the path may still name its file (nothing
    // moved it away): then that descriptor stays, and so does the lock.
    struct stat now, before;
    if (file_.valid() && ::fstat(body.fd(), &now) == 0 && ::fstat(file_.fd(), &before) == 0
        && now.st_dev == before.st_dev && now.st_ino == before.st_ino)
        return;
    lock(body.fd(), path_);
    if (file_.valid())
        file_.terminate();
    file_.fd(body.fd());
    body.fd(-1);
    writeHeaderIfEmpty();
}

std::ostream & lurkit::OutputFile::stream()
{
    return stream_;
}

lurkit::Writers::Buffer & lurkit::OutputFile::buffer()
{
    return buffer_;
}

lurkit::OutputFile::Tally lurkit::OutputFile::tally(std::shared_ptr<void const> keep)
{
    if (keep)
        kept_.push_back(std::move(keep));
    tallies_.emplace_back(0);
    return Tally(tallies_.size() - 1);
}

void lurkit::OutputFile::recorded(Tally owner)
{
    if (failed_) {
        buffer_.drop(buffer_.size());
        return;
    }
    ends_.push_back(buffer_.size());
    owners_.push_back(owner);
    std::size_t const batch = render_ ? renderBatch_ : batchSize;
    if ((eachRecord_ || buffer_.size() >= batch) && file_.valid())
        writeOut(eachRecord_);
    else
        timer_.recorded();
}

void lurkit::OutputFile::flush()
{
    raise();
    if (failed_ || !file_.valid())
        return;
    if (!ends_.empty())
        writeOut(true);
    else if (writers_)
        writers_->kick(*lane_);
}

void lurkit::OutputFile::drainOut()
{
    flush();
    if (!writers_)
        return;
    writers_->drain(*lane_);
    raise();
}

void lurkit::OutputFile::eachRecord(bool now)
{
    eachRecord_ = now;
}

void lurkit::OutputFile::close()
{
    drainOut();
    if (!file_.valid())
        return;
    try {
        file_.close();
    } catch (vorn::SystemException const & e) {
        fail(e.err);
    }
}

void lurkit::OutputFile::onStopped(std::function<void(OutputFile const &)> stopped)
{
    onStopped_ = std::move(stopped);
}

int lurkit::OutputFile::error() const
{
    return error_;
}

bool lurkit::OutputFile::readerGone() const
{
    return readerGone_;
}

std::string const & lurkit::OutputFile::path() const
{
    return path_;
}

std::uint64_t lurkit::OutputFile::written() const
{
    return written_.load(std::memory_order_relaxed);
}

std::uint64_t lurkit::OutputFile::written(Tally owner) const
{
    return owner < tallies_.size() ? tallies_[owner].load(std::memory_order_relaxed) : 0;
}

void lurkit::OutputFile::writeVia(Writers * writers)
{
    if (writers == writers_)
        return;
    // Whatever the old writers report, they are not used again.
    std::exception_ptr failure;
    try {
        drainOut();
    } catch (...) {
        failure = std::current_exception();
    }
    writers_ = writers;
    buffer_.growFrom(writers);
    // Standard output's reader may stop reading: its lane drops rather than wait.
    lane_ = writers ? &writers->lane([this](Writers::Chunk const & c) {
        return stdout_ ? putOut(c) : put(c.bytes.get(), c.size, c.ends, c.owners);
    }, render_, stdout_) : nullptr;
    if (failure)
        std::rethrow_exception(failure);
}

void lurkit::OutputFile::writeOut(bool now)
{
    std::size_t const n = ends_.back();
    if (writers_ && render_ && n <= ends_.size() * smallRecord && rendersHere()) {
        // Rendered here, where the records are still in the cache; the writers only write.
        Writers::ChunkPtr out = writers_->chunk();
        auto const began = std::chrono::steady_clock::now();
        bool rendered = true;
        try {
            Writers::render(render_, buffer_.data(), ends_, out, writers_);
        } catch (std::bad_alloc const &) {
            rendered = false;
        }
        renderSpent_ += std::chrono::steady_clock::now() - began;
        if (!rendered) {
            writers_->keep(std::move(out));
            failNow(ENOMEM);
            return;
        }
        out->owners.swap(owners_);
        buffer_.drop(n);
        ends_.clear();
        owners_.clear();
        writers_->handOff(*lane_, std::move(out), now, true);
        if (!now)
            timer_.recorded();
        raise();
        return;
    }
    if (writers_) {
        std::size_t const given = std::max(std::size_t(Writers::givenCapacity),
                                           renderBatch_ + renderBatch_ / 3);
        Writers::ChunkPtr chunk = buffer_.take(
            n, writers_->chunk(render_ ? given : std::size_t(Writers::standardCapacity)));
        chunk->ends.swap(ends_);
        chunk->owners.swap(owners_);
        ends_.clear();
        owners_.clear();
        writers_->handOff(*lane_, std::move(chunk), now);
        // A chunk that waits for others to wake its writer waits for the timer at most.
        if (!now)
            timer_.recorded();
        raise();
        return;
    }
    int err;
    if (render_) {
        if (!rendered_)
            rendered_ = std::make_unique<Writers::Chunk>();
        try {
            Writers::render(render_, buffer_.data(), ends_, rendered_);
        } catch (std::bad_alloc const &) {
            failNow(ENOMEM);
        }
        err = put(rendered_->bytes.get(), rendered_->size, rendered_->ends, owners_);
        // A record of 64 KiB renders to over 300: that much is not held while idle.
        if (rendered_->capacity > Writers::standardCapacity)
            rendered_.reset();
    } else {
        err = put(buffer_.data(), n, ends_, owners_);
    }
    if (err) {
        failNow(err);
        return;
    }
    buffer_.drop(n);
    ends_.clear();
    owners_.clear();
}

bool lurkit::OutputFile::rendersHere()
{
    // A share of the receiving thread's time at most, over a short window: beyond it
    // (high rates) the writers render, spread over several.
    auto const now = std::chrono::steady_clock::now();
    if (now - renderWindow_ >= renderWindow) {
        renderWindow_ = now;
        renderSpent_ = std::chrono::steady_clock::duration::zero();
    }
    return renderSpent_ < renderWindow / renderShare && writers_->caughtUp(*lane_);
}

void lurkit::OutputFile::renderWith(Writers::Render render, std::size_t batch)
{
    render_ = render;
    renderBatch_ = batch;
}

void lurkit::OutputFile::count(std::vector<Tally> const & owners, std::size_t from, std::size_t to)
{
    written_.fetch_add(to - from, std::memory_order_relaxed);
    for (std::size_t k = from; k < to && k < owners.size(); ++k)
        if (owners[k] < tallies_.size())
            tallies_[owners[k]].fetch_add(1, std::memory_order_relaxed);
}

int lurkit::OutputFile::put(char const * data, std::size_t n, std::vector<std::size_t> const & ends,
                            std::vector<Tally> const & owners)
{
    if (int const err = writeHeader())
        return err;
    std::size_t done = 0;
    if (int const err = writeAll(file_.fd(), data, n, done)) {
        auto const whole = std::upper_bound(ends.begin(), ends.end(), done);
        // A reader that went away leaves nothing to cut back for.
        if (!(stdout_ && err == EPIPE))
            cutBack(done, whole == ends.begin() ? 0 : *(whole - 1));
        count(owners, 0, std::size_t(whole - ends.begin()));
        return err;
    }
    writeback_.wrote(file_.fd());
    count(owners, 0, ends.size());
    return 0;
}

namespace {

    // Writes what fd takes now of [data + done, data + n), never waiting: a piece no larger
    // than a pipe takes whole once poll() says it may. EAGAIN: nothing more could go now.
    int writeNow(int fd, bool regular, char const * data, std::size_t n, std::size_t & done)
    {
        while (done < n) {
            if (!regular) {
                pollfd p = { fd, POLLOUT, 0 };
                int const r = ::poll(&p, 1, 0);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r < 0)
                    return errno;
                if (r == 0)
                    return EAGAIN;
            }
            std::size_t const piece = regular ? n - done : std::min<std::size_t>(n - done, PIPE_BUF);
            ssize_t const w = ::write(fd, data + done, piece);
            if (w > 0) {
                done += std::size_t(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno == EWOULDBLOCK)
                return EAGAIN;
            return w < 0 ? errno : EIO;
        }
        return 0;
    }

}

namespace {

    // The same into a pipe, whole records only, as many as its free room takes at once (a
    // reader may stop for good: what it finds then ends with a whole record). The room is
    // the pipe's size less what waits in it and a page the reader may have begun. Only a
    // record larger than the pipe goes in pieces. ends: where the records end.
    int writeWhole(int fd, char const * data, std::size_t n, std::vector<std::size_t> const & ends,
                   std::size_t & done)
    {
        long const page = 4096;
        while (done < n) {
            int unread = 0;
            long const size = ::fcntl(fd, F_GETPIPE_SZ);
            if (size <= 0 || ::ioctl(fd, FIONREAD, &unread) != 0)
                return writeNow(fd, false, data, n, done);
            long const room = size - unread - page;
            auto const fits = std::upper_bound(ends.begin(), ends.end(),
                                               done + std::size_t(std::max(room, 0L)));
            std::size_t to = fits == ends.begin() ? 0 : *(fits - 1);
            if (to <= done) {
                std::size_t const next = *std::upper_bound(ends.begin(), ends.end(), done);
                if (long(next - done) <= size - page || room <= 0)
                    return EAGAIN;      // it fits once the reader reads
                to = done + std::size_t(room);
            }
            ssize_t const w = ::write(fd, data + done, to - done);
            if (w > 0) {
                done += std::size_t(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno == EWOULDBLOCK)
                return EAGAIN;
            return w < 0 ? errno : EIO;
        }
        return 0;
    }

}

void lurkit::OutputFile::unwrittenMark(std::function<std::string(std::uint64_t)> mark)
{
    unwrittenMark_ = std::move(mark);
}

int lurkit::OutputFile::putOut(Writers::Chunk const & c)
{
    // A chunk may take several tries: where the last one stopped is kept here, as only one
    // writer at a time writes this file.
    if (mark_.empty() && outDone_ == 0 && c.unwrittenBefore != 0 && unwrittenMark_)
        mark_ = unwrittenMark_(c.unwrittenBefore);
    int err;
    if (pipeOut_) {
        err = writeWhole(file_.fd(), mark_.data(), mark_.size(), { mark_.size() }, markDone_);
        if (err == 0)
            err = writeWhole(file_.fd(), c.bytes.get(), c.size, c.ends, outDone_);
    } else {
        err = writeNow(file_.fd(), regularOut_, mark_.data(), mark_.size(), markDone_);
        if (err == 0)
            err = writeNow(file_.fd(), regularOut_, c.bytes.get(), c.size, outDone_);
    }
    // Counted as they go: the rest of a chunk may never go (a reader that never reads).
    std::size_t const whole = std::size_t(std::upper_bound(c.ends.begin(), c.ends.end(), outDone_)
                                          - c.ends.begin());
    count(c.owners, outCounted_, whole);
    outCounted_ = whole;
    if (err == EAGAIN)
        return err;
    mark_.clear();
    markDone_ = outDone_ = outCounted_ = 0;
    return err;
}

void lurkit::OutputFile::raise()
{
    if (failed_ || !writers_)
        return;
    if (int const err = writers_->failure(*lane_))
        failNow(err);
}

void lurkit::OutputFile::failNow(int err)
{
    failed_ = true;
    buffer_.drop(buffer_.size());
    ends_.clear();
    owners_.clear();
    error_ = err;
    readerGone_ = stdout_ && err == EPIPE;
    if (onStopped_)
        onStopped_(*this);
    else if (!readerGone_)
        fail(err);
}

void lurkit::OutputFile::cutBack(std::size_t written, std::size_t whole)
{
    // Only when the file still ends where our last write ended: someone who truncated
    // or wrote it meanwhile decides its length now, and a cut there could make a hole.
    std::size_t const tail = written - whole;
    if (tail == 0)
        return;
    off_t const end = ::lseek(file_.fd(), 0, SEEK_CUR);
    struct stat st;
    if (end < off_t(tail) || ::fstat(file_.fd(), &st) != 0 || st.st_size != end)
        return;
    if (::ftruncate(file_.fd(), end - off_t(tail)) != 0) {
        // Not every file system allows it; the failure that brought us here is reported.
    }
}

void lurkit::OutputFile::fail(int err) const
{
    throw vorn::SystemException(path_.c_str(), err);
}

lurkit::FlushTimer::FlushTimer(vorn::Scheduler & loop)
    : loop_(loop)
{}

void lurkit::FlushTimer::add(OutputFile * f)
{
    files_.push_back(f);
}

void lurkit::FlushTimer::remove(OutputFile * f)
{
    files_.erase(std::remove(files_.begin(), files_.end(), f), files_.end());
}

void lurkit::FlushTimer::recorded()
{
    if (pending_)
        return;
    timer_ = vorn::Scheduler::Timer(loop_, flushDelayMs, vorn::membind(&FlushTimer::expire, this));
    pending_ = true;
}

void lurkit::FlushTimer::expire()
{
    pending_ = false;
    for (OutputFile * f : files_)
        f->flush();
}

lurkit::FileSet::FileSet(FlushTimer & timer)
    : timer_(timer)
{}

lurkit::FileSet::~FileSet()
{
    // The files go after the writers, and the writers only once the files are written.
    for (auto & f : files_) {
        try {
            f->flush();
        } catch (...) {
            // After another failure: every other file still gets its whole records.
        }
    }
    if (writers_)
        writers_->drainAll();
    for (auto & f : files_) {
        try {
            f->writeVia(nullptr);
        } catch (...) {
        }
    }
}

lurkit::OutputFile & lurkit::FileSet::file(std::string const & path)
{
    for (auto & f : files_)
        if (f->path() == path)
            return *f;
    files_.push_back(std::make_unique<OutputFile>(path, timer_));
    return *files_.back();
}

bool lurkit::FileSet::has(std::string const & path) const
{
    for (auto const & f : files_)
        if (f->path() == path)
            return true;
    return false;
}

void lurkit::FileSet::check() const
{
    for (auto const & f : files_)
        f->check();
}

void lurkit::FileSet::open()
{
    for (auto & f : files_)
        f->open();
}

void lurkit::FileSet::prepare(bool append)
{
    // Every file is looked at before any is emptied: with --append nothing is emptied.
    for (auto & f : files_) {
        if (append)
            f->verify();
        else
            f->mayEmpty();
    }
    if (!append)
        for (auto & f : files_)
            f->empty();
    unsigned const threads = Writers::threadsFor(files_.size());
    if (threads == 0 || writers_)
        return;
    writers_ = std::make_unique<Writers>(threads);
    // A failure met by a writer ends the run from the loop, as the file's own would.
    writers_->onFailure([this] {
        for (auto & f : files_)
            f->flush();
    });
    for (auto & f : files_)
        f->writeVia(writers_.get());
}

void lurkit::FileSet::flush()
{
    for (auto & f : files_)
        f->flush();
    if (!writers_)
        return;
    writers_->drainAll();
    for (auto & f : files_)
        f->flush();
}

void lurkit::FileSet::reopen()
{
    for (auto & f : files_)
        f->flush();
    if (writers_)
        writers_->drainAll(false);
    for (auto & f : files_)
        f->reopen();
}

void lurkit::FileSet::close()
{
    flush();
    for (auto & f : files_)
        f->close();
}

void lurkit::FileSet::settle(std::chrono::milliseconds limit)
{
    for (auto & f : files_) {
        try {
            f->flush();
        } catch (...) {
            // The failed one, or another: each of the others still gets its whole records.
        }
    }
    if (writers_)
        writers_->drainAllFor(limit);
}

void lurkit::FileSet::onStopped(std::function<void(OutputFile const &)> stopped)
{
    for (auto & f : files_)
        f->onStopped(stopped);
}

unsigned lurkit::FileSet::writerThreads() const
{
    return writers_ ? writers_->threads() : 0;
}
