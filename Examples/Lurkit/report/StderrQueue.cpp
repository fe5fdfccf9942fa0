/*
 * Collects text written to a stream and, at each flush, passes it as one piece to a queue that a
 * detached thread writes to the file descriptor. One mutex guards the shared state, and it is
 * released during the write, so a blocked reader holds up only the thread. Finishing flushes the
 * stream, waits for the queue to drain within a time limit and then sets the stop flag, after
 * which new text is ignored.
 */
#include "Examples/Lurkit/report/StderrQueue.hpp"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

lurkit::StderrQueue::Buffer::Buffer(StderrQueue & console)
    : console_(console)
{}

lurkit::StderrQueue::Buffer::int_type lurkit::StderrQueue::Buffer::overflow(int_type c)
{
    // The buffer has no put area, so single characters arrive here and gather in pending_ until a
    // flush.
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        pending_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
}

std::streamsize lurkit::StderrQueue::Buffer::xsputn(char const * s, std::streamsize n)
{
    pending_.append(s, std::size_t(n));
    return n;
}

int lurkit::StderrQueue::Buffer::sync()
{
    // An empty flush hands over nothing. The clear() afterwards is needed because a moved-from
    // string has an unspecified value.
    if (!pending_.empty())
        console_.say(std::move(pending_));
    pending_.clear();
    return 0;
}

lurkit::StderrQueue::StderrQueue(int fd, std::size_t bound)
    : shared_(std::make_shared<Shared>()), buffer_(*this), stream_(&buffer_)
{
    shared_->fd = fd;
    shared_->bound = bound;
}

lurkit::StderrQueue::~StderrQueue()
{
    finish(std::chrono::milliseconds(1000));
}

std::ostream & lurkit::StderrQueue::stream()
{
    return stream_;
}

void lurkit::StderrQueue::say(std::string text)
{
    Shared & s = *shared_;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.stop)
        return;
    // queued still includes the text being written. With a bound of 10 and 8 queued, 2 bytes fit
    // and 3 are dropped whole.
    if (s.queued + text.size() > s.bound) {
        ++s.lost;
        ++s.untold;
        return;
    }
    s.queued += text.size();
    s.queue.push_back(std::move(text));
    if (!s.started) {
        std::thread(&StderrQueue::run, shared_).detach();
        s.started = true;
    }
    s.wake.notify_one();
}

std::uint64_t lurkit::StderrQueue::lost() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->lost;
}

void lurkit::StderrQueue::run(std::shared_ptr<Shared> shared)
{
    Shared & s = *shared;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&s] { return s.stop || !s.queue.empty() || s.untold > 0; });
        if (s.queue.empty() && s.untold > 0) {
            s.queue.push_back("lurkit: standard error was not read in time: "
                              + std::to_string(s.untold) + " showings left out\n");
            s.untold = 0;
        }
        // Stop takes effect only with an empty queue, so text accepted earlier is still written.
        if (s.queue.empty()) {
            if (s.stop)
                break;
            continue;
        }
        std::string text = std::move(s.queue.front());
        s.queue.pop_front();
        // The text has left the queue but is not yet written; without busy, finish() would take
        // the empty queue for done.
        s.busy = true;
        lock.unlock();
        for (std::size_t done = 0; done < text.size();) {
            ssize_t const n = ::write(s.fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;                  // nowhere to tell it: the text is gone
            done += std::size_t(n);
        }
        lock.lock();
        s.busy = false;
        s.queued -= std::min(s.queued, text.size());
        s.written.notify_all();
    }
    s.busy = false;
    s.written.notify_all();
}

void lurkit::StderrQueue::finish(std::chrono::milliseconds patience)
{
    // Must come before the lock: flushing calls say(), which takes the same non-recursive mutex.
    stream_.flush();
    Shared & s = *shared_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.started || s.stop)
        return;
    // Everything written, or the patience over: a thread blocked in write(2) for good is
    // left to the exit.
    s.written.wait_for(lock, patience, [&s] { return s.queue.empty() && s.untold == 0 && !s.busy; });
    s.stop = true;
    s.wake.notify_one();
}
