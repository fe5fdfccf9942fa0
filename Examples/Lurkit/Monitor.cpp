#include "Examples/Lurkit/Monitor.hpp"

#include "Examples/Lurkit/Lurker.hpp"
#include "Examples/Lurkit/Observer.hpp"
#include "Examples/Lurkit/OutputFile.hpp"

#include "Scheduler/Scheduler.hpp"
#include "Socket/FileHandle.hpp"
#include "Utils/Exception.hpp"
#include "Utils/impl/membind.hpp"

#include <cerrno>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

    using vorn::Scheduler;

    // Signals as a descriptor in the loop, each routed to the handler given for its
    // number. A signal is blocked from the moment it gets a handler, so one that arrives
    // before the loop runs waits in the descriptor.
    class SignalDispatcher : public vorn::FileHandle
    {
    public:
        SignalDispatcher();             ///< handles nothing yet; registers with the loop

        void on(int signal, std::function<void()> handler);  ///< blocks signal, routes it

    private:
        static int open();
        void dispatch(vorn::FileHandle, Scheduler::EventId);

        sigset_t set_;
        std::map<int, std::function<void()>> handlers_;
    };

    SignalDispatcher::SignalDispatcher()
        : vorn::FileHandle(std::make_unique<vorn::FileBody>(open()))
    {
        sigemptyset(&set_);
        Scheduler::instance().add(*this, vorn::membind(&SignalDispatcher::dispatch, this),
                                  Scheduler::EV_READ);
    }

    int SignalDispatcher::open()
    {
        sigset_t none;
        sigemptyset(&none);
        int const fd = signalfd(-1, &none, SFD_NONBLOCK | SFD_CLOEXEC);
        if (fd < 0)
            throw vorn::SystemException(errno);
        return fd;
    }

    void SignalDispatcher::on(int signal, std::function<void()> handler)
    {
        sigaddset(&set_, signal);
        if (sigprocmask(SIG_BLOCK, &set_, nullptr) != 0 || signalfd(fd(), &set_, 0) < 0)
            throw vorn::SystemException(errno);
        handlers_[signal] = std::move(handler);
    }

    void SignalDispatcher::dispatch(vorn::FileHandle, Scheduler::EventId)
    {
        signalfd_siginfo info;
        for (;;) {
            ssize_t const n = ::read(fd(), &info, sizeof(info));
            if (n < 0 && errno == EINTR)
                continue;
            if (n != ssize_t(sizeof(info)))
                return;
            auto const h = handlers_.find(int(info.ssi_signo));
            if (h != handlers_.end())
                h->second();
        }
    }

    void ignore(int signal)
    {
        struct sigaction action = {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        if (sigaction(signal, &action, nullptr) != 0)
            throw vorn::SystemException(errno);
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
    // First, so that the stop signals are blocked before anything else is set up.
    SignalDispatcher signals;
    signals.on(SIGINT, [] { Scheduler::instance().terminate(); });
    signals.on(SIGTERM, [] { Scheduler::instance().terminate(); });
    ignore(SIGPIPE);
    ignore(SIGXFSZ);
    // Blocked from here too, so that one sent during start-up waits for the loop instead
    // of ending the run; what they do is known once everything is set up.
    std::function<void()> report, reopen;
    signals.on(SIGUSR1, [&report] { if (report) report(); });
    signals.on(SIGHUP, [&reopen] { if (reopen) reopen(); });

    // Groups that name the same path share its file: one descriptor, one lock.
    FlushTimer flush;
    std::vector<std::unique_ptr<OutputFile>> files;
    std::map<std::string, OutputFile *> byPath;
    std::vector<OutputFile *> fileOf;
    for (GroupConfig const & g : config.groups) {
        std::string const path = config.path(g, ".txt");
        OutputFile *& f = byPath[path];
        if (!f) {
            files.push_back(std::make_unique<OutputFile>(path, flush));
            f = files.back().get();
            f->check();
        }
        fileOf.push_back(f);
    }

    std::vector<std::unique_ptr<Lurker>> lurkers;
    for (std::size_t i = 0; i < config.groups.size(); ++i)
        lurkers.push_back(std::make_unique<Lurker>(config.groups[i], config.rcvbuf, *fileOf[i]));

    for (auto & f : files)
        f->open();
    // Beside the records: the frames to pcap, the counters and what is told of them. The
    // pcap files open here, so that one that cannot leaves the record files as they were.
    Observer observer(config);
    if (!config.append) {
        for (auto & f : files)
            f->empty();
    }
    for (std::size_t i = 0; i < lurkers.size(); ++i)
        observer.attach(i, *lurkers[i]);
    flush.also([&observer] { observer.flush(); });
    report = [&observer] { observer.report(std::cerr); };
    reopen = [&] {
        for (auto & f : files)
            f->reopen();
        observer.reopen();
    };

    for (auto & l : lurkers)
        l->join();

    observer.start();
    try {
        runLoop();
    } catch (...) {
        // What was seen until then still counts: the counters and the metrics' "down".
        try {
            observer.finish();
        } catch (...) {
        }
        throw;
    }
    observer.finish();
    for (auto & f : files)
        f->close();
}
