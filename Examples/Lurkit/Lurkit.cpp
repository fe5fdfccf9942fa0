// lurkit: joins the two groups of LURKIT_GROUP_PREFIX (.1 and .2) on port 22344 and
// appends a record of every datagram, read as one Ethernet frame, to "<group>.txt" in
// the working directory. No arguments, no configuration.
//
// Behaviour chosen here:
// - The sockets are registered for reads only, so an idle monitor sleeps in epoll_wait.
//   A call that epoll made for a readable socket reads at once; any other call polls
//   first (the socket is blocking) and returns without a record and without waiting
//   when nothing is pending.
// - A frame too short for one of its headers is recorded (see record.hpp), never fatal.
// - SIGINT and SIGTERM arrive through a signalfd in the loop: the loop ends, both files
//   are flushed and closed, the exit status is 0. Other signals keep their defaults.
// - Records sit in 64 KiB stream buffers and are written when a buffer fills, or at the
//   latest about 100 ms after the first record not yet written (one scheduler timer;
//   the scheduler's clock is the wall clock, so a clock set back delays that flush).
// - Every fatal error is the line "<type>: <what>" on standard error and exit status 1.
//   An output file that cannot be opened (or written) is one, named in the line, before
//   any group is joined.
// - Each socket asks for a LURKIT_RCVBUF receive buffer (0: the kernel default); the
//   kernel caps the request at net.core.rmem_max.
// - A wait interrupted by a stop and continue (Ctrl-Z, then fg) resumes the loop.
// - A Lurker unregisters its socket when it goes, so the loop never calls a dead one.

#include "Examples/Lurkit/record.hpp"

#include "Scheduler/Scheduler.hpp"
#include "Socket/INetAddressing.hpp"
#include "Socket/UDPSocketHandle.hpp"
#include "Utils/Exception.hpp"
#include "Utils/TypeInfo.hpp"
#include "Utils/impl/membind.hpp"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

#ifndef LURKIT_GROUP_PREFIX
#define LURKIT_GROUP_PREFIX "233.251.240"
#endif
#ifndef LURKIT_RCVBUF
#define LURKIT_RCVBUF 4194304
#endif

namespace {

    using vorn::Scheduler;

    char const group1Address[] = LURKIT_GROUP_PREFIX ".1:22344";
    char const group2Address[] = LURKIT_GROUP_PREFIX ".2:22344";
    char const group1File[] = LURKIT_GROUP_PREFIX ".1.txt";
    char const group2File[] = LURKIT_GROUP_PREFIX ".2.txt";

    unsigned long const flushDelayMs = 100;
    std::size_t const streamBufferSize = 64 * 1024;

    // One group's output file, truncated at start. Failures name the file.
    class OutputFile
    {
    public:
        explicit OutputFile(char const * name);

        std::ostream & stream();
        void flush();                   ///< writes out the buffer; throws on failure
        void close();                   ///< flushes and closes; throws on failure

    private:
        [[noreturn]] void fail() const;

        char const * name_;
        std::vector<char> buffer_;
        std::ofstream stream_;
    };

    // Pushes both files out shortly after the first record that is not in them yet.
    class FlushTimer
    {
    public:
        FlushTimer(OutputFile & first, OutputFile & second);

        void recorded();                ///< a record was written to one of the files

    private:
        void expire();

        OutputFile & first_;
        OutputFile & second_;
        bool pending_;
    };

    // One group: its socket, its file, its handler.
    class Lurker
    {
    public:
        Lurker(vorn::INet4Address addr, std::ostream & s, FlushTimer & flush);
        ~Lurker();

    private:
        void dumpPacket(vorn::FileHandle, Scheduler::EventId);

        vorn::UDPv4ClientSocketHandle sock;
        std::ostream & stream;
        FlushTimer & flush_;
        std::string datagram_;          // kept between datagrams for its capacity
    };

    // SIGINT and SIGTERM as a descriptor in the loop: either one ends process().
    class StopSignals : public vorn::FileHandle
    {
    public:
        StopSignals();                  ///< blocks both signals; they queue on the signalfd

    private:
        static int open();
        void stop(vorn::FileHandle, Scheduler::EventId);
    };

}

OutputFile::OutputFile(char const * name)
    : name_(name), buffer_(streamBufferSize)
{
    stream_.rdbuf()->pubsetbuf(buffer_.data(), buffer_.size());
    errno = 0;
    stream_.open(name, std::ios::out | std::ios::trunc);
    if (!stream_.is_open())
        fail();
}

std::ostream & OutputFile::stream()
{
    return stream_;
}

void OutputFile::flush()
{
    errno = 0;
    if (stream_.rdbuf()->pubsync() != 0 || !stream_)
        fail();
}

void OutputFile::close()
{
    flush();
    errno = 0;
    stream_.close();
    if (!stream_)
        fail();
}

void OutputFile::fail() const
{
    throw vorn::SystemException(name_, errno ? errno : EIO);
}

FlushTimer::FlushTimer(OutputFile & first, OutputFile & second)
    : first_(first), second_(second), pending_(false)
{}

void FlushTimer::recorded()
{
    if (pending_)
        return;
    Scheduler::instance().timeout(flushDelayMs, vorn::membind(&FlushTimer::expire, this));
    pending_ = true;
}

void FlushTimer::expire()
{
    pending_ = false;
    first_.flush();
    second_.flush();
}

Lurker::Lurker(vorn::INet4Address addr, std::ostream & s, FlushTimer & flush)
    : stream(s), flush_(flush)
{
    if (LURKIT_RCVBUF > 0)
        sock.rcvbuf(LURKIT_RCVBUF);
    sock.protocol().bind(addr);
    sock.protocol().mcLoop(true);
    sock.protocol().mcAddMembership(addr);
    Scheduler::instance().add(sock, vorn::membind(&Lurker::dumpPacket, this),
                              Scheduler::EV_READ);
}

Lurker::~Lurker()
{
    try {
        Scheduler::instance().remove(sock, Scheduler::EV_ALL);
    } catch (...) {
        // The process is on its way out; the loop will not run this handler again.
    }
}

void Lurker::dumpPacket(vorn::FileHandle, Scheduler::EventId event)
{
    // EV_READ means epoll has just seen a datagram queued, and only this handler takes
    // from the queue: the read cannot wait, and an extra poll would cost a system call
    // per datagram. Anything else (a hang-up or error report) is checked first.
    if (event != Scheduler::EV_READ && !sock.readable())
        return;
    sock.read(datagram_, 0);
    lurkit::writeRecord(datagram_, stream);
    flush_.recorded();
}

StopSignals::StopSignals()
    : vorn::FileHandle(std::make_unique<vorn::FileBody>(open()))
{
    Scheduler::instance().add(*this, vorn::membind(&StopSignals::stop, this),
                              Scheduler::EV_READ);
}

int StopSignals::open()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        throw vorn::SystemException(errno);
    int const fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0)
        throw vorn::SystemException(errno);
    return fd;
}

void StopSignals::stop(vorn::FileHandle, Scheduler::EventId)
{
    signalfd_siginfo info;
    while (::read(fd(), &info, sizeof(info)) < 0 && errno == EINTR) {}
    Scheduler::instance().terminate();
}

// Runs the loop until a stop signal. A wait interrupted by a stop and continue (Ctrl-Z,
// then fg) or by a debugger attaching fails with EINTR: the loop is simply resumed.
static void runLoop()
{
    for (;;) {
        try {
            Scheduler::instance().process();
            return;
        } catch (vorn::SystemException const & e) {
            if (e.err != EINTR)
                throw;
        }
    }
}

int main(int, char **)
{
    try {
        StopSignals stopSignals;
        OutputFile file1(group1File);
        OutputFile file2(group2File);
        FlushTimer flush(file1, file2);
        Lurker lurker1(vorn::INet4Address(group1Address), file1.stream(), flush);
        Lurker lurker2(vorn::INet4Address(group2Address), file2.stream(), flush);
        runLoop();
        file1.close();
        file2.close();
    } catch (std::exception const & e) {
        std::cerr << vorn::prettyName(typeid(e)) << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
