// lurkit: joins the two groups of LURKIT_GROUP_PREFIX (.1 and .2) on port 22344 and
// appends a record of every datagram, read as one Ethernet frame, to "<group>.txt" in
// the working directory. No arguments, no configuration.
//
// SIGINT and SIGTERM arrive through a signalfd in the loop: the loop ends, both files are
// flushed and closed, the exit status is 0. Other signals keep their defaults. Every fatal
// error is the line "<type>: <what>" on standard error and exit status 1; an output file
// that cannot be opened is one, named in the line, before any group is joined. Each
// socket asks for a LURKIT_RCVBUF receive buffer (0: the kernel default), capped by the
// kernel at net.core.rmem_max.

#include "Examples/Lurkit/Lurker.hpp"
#include "Examples/Lurkit/OutputFile.hpp"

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
        lurkit::OutputFile file1(group1File);
        lurkit::OutputFile file2(group2File);
        lurkit::FlushTimer flush({ &file1, &file2 });
        lurkit::Lurker lurker1(vorn::INet4Address(group1Address), file1.stream(), flush,
                               LURKIT_RCVBUF);
        lurkit::Lurker lurker2(vorn::INet4Address(group2Address), file2.stream(), flush,
                               LURKIT_RCVBUF);
        runLoop();
        file1.close();
        file2.close();
    } catch (std::exception const & e) {
        std::cerr << vorn::prettyName(typeid(e)) << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
