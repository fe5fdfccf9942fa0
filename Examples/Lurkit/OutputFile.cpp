/*
 * Buffers a group's records in memory and writes them out on a flush, on close or when the buffer
 * fills. FlushTimer arms one scheduler timeout at the first record and then flushes every file it
 * was given.
 */
#include "Examples/Lurkit/OutputFile.hpp"

#include "Scheduler/Scheduler.hpp"
#include "Utils/Exception.hpp"
#include "Utils/impl/membind.hpp"

#include <cerrno>
#include <utility>

namespace {

    unsigned long const flushDelayMs = 100;
    std::size_t const streamBufferSize = 64 * 1024;

}

lurkit::OutputFile::OutputFile(std::string name)
    : name_(std::move(name)), buffer_(streamBufferSize)
{
    // The buffer has to be set before open(): libstdc++ ignores it on an open file.
    stream_.rdbuf()->pubsetbuf(buffer_.data(), buffer_.size());
    errno = 0;
    stream_.open(name_, std::ios::out | std::ios::trunc);
    if (!stream_.is_open())
        fail();
}

std::ostream & lurkit::OutputFile::stream()
{
    return stream_;
}

void lurkit::OutputFile::flush()
{
    errno = 0;
    // pubsync() bypasses the stream's state, so an earlier failed insertion shows only in the
    // second test.
    if (stream_.rdbuf()->pubsync() != 0 || !stream_)
        fail();
}

void lurkit::OutputFile::close()
{
    flush();
    errno = 0;
    stream_.close();
    if (!stream_)
        fail();
}

void lurkit::OutputFile::fail() const
{
    throw vorn::SystemException(name_.c_str(), errno ? errno : EIO);
}

lurkit::FlushTimer::FlushTimer(std::vector<OutputFile *> files)
    : files_(std::move(files)), pending_(false)
{}

void lurkit::FlushTimer::recorded()
{
    if (pending_)
        return;
    vorn::Scheduler::instance().timeout(flushDelayMs, vorn::membind(&FlushTimer::expire, this));
    pending_ = true;
}

void lurkit::FlushTimer::expire()
{
    // Cleared before the flushes, so that one that throws does not keep later records from arming
    // the timer.
    pending_ = false;
    for (OutputFile * f : files_)
        f->flush();
}
