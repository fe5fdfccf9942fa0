#include "Examples/Lurkit/Monitor.hpp"

#include "Examples/Lurkit/Lurker.hpp"
#include "Examples/Lurkit/OutputFile.hpp"

#include "Scheduler/Scheduler.hpp"
#include "Socket/FileHandle.hpp"
#include "Utils/Exception.hpp"
#include "Utils/impl/membind.hpp"

#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

    using vorn::Scheduler;

    // SIGINT and SIGTERM as a descriptor in the loop: either one ends process().
    class StopSignals : public vorn::FileHandle
    {
    public:
        StopSignals();                  ///< blocks both signals; they queue on the signalfd

    private:
        static int open();
        void stop(vorn::FileHandle, Scheduler::EventId);
    };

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
    void runLoop()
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

}

void lurkit::runMonitor(Config const & config)
{
    // First, so that it blocks the stop signals before anything else is set up.
    StopSignals stopSignals;

    std::vector<std::unique_ptr<OutputFile>> files;
    std::vector<OutputFile *> toFlush;
    for (GroupConfig const & g : config.groups) {
        files.push_back(std::make_unique<OutputFile>(
            config.dir.empty() ? g.file : config.dir + "/" + g.file));
        toFlush.push_back(files.back().get());
    }
    FlushTimer flush(toFlush);

    std::vector<std::unique_ptr<Lurker>> lurkers;
    for (std::size_t i = 0; i < config.groups.size(); ++i) {
        lurkers.push_back(std::make_unique<Lurker>(config.groups[i], config.rcvbuf,
                                                   files[i]->stream(), flush));
        lurkers.back()->join();
    }

    runLoop();
    for (auto & f : files)
        f->close();
}
