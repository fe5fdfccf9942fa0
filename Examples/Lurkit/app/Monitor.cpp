#include "Examples/Lurkit/app/Monitor.hpp"

#include "Examples/Lurkit/report/StderrQueue.hpp"
#include "Examples/Lurkit/receive/Group.hpp"
#include "Examples/Lurkit/receive/LinkWatch.hpp"
#include "Examples/Lurkit/report/Reporter.hpp"
#include "Examples/Lurkit/app/Options.hpp"
#include "Examples/Lurkit/files/OutputFile.hpp"
#include "Examples/Lurkit/app/ServiceNotifier.hpp"
#include "Examples/Lurkit/records/RecordFormat.hpp"
#include "Examples/Lurkit/records/RecordSink.hpp"
#include "Examples/Lurkit/report/AlertSink.hpp"

#include "Scheduler/Scheduler.hpp"
#include "Socket/FileHandle.hpp"
#include "Utils/Exception.hpp"
#include "Utils/impl/membind.hpp"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <cstring>
#include <sys/resource.h>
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
        // Handles nothing yet; registered with loop for as long as it lives (the signals
        // stay blocked after).
        explicit SignalDispatcher(Scheduler & loop);

        void on(int signal, std::function<void()> handler);  ///< blocks signal, routes it
        // Whether SIGINT or SIGTERM is pending; if so, every pending signal is dispatched
        // now, without waiting for the loop's turn.
        bool stopPending();

    private:
        static int open();
        void dispatch(vorn::FileHandle, Scheduler::EventId);

        sigset_t set_;
        std::map<int, std::function<void()>> handlers_;
        Scheduler::Registration registration_;
    };

    SignalDispatcher::SignalDispatcher(Scheduler & loop)
        : vorn::FileHandle(std::make_unique<vorn::FileBody>(open()))
    {
        sigemptyset(&set_);
        // As a plain handle: the loop keeps a copy, whose end must not unregister.
        registration_ = Scheduler::Registration(loop, vorn::FileHandle(*this),
                                                vorn::membind(&SignalDispatcher::dispatch, this),
                                                Scheduler::EV_READ);
    }

    bool SignalDispatcher::stopPending()
    {
        sigset_t pending;
        if (sigpending(&pending) != 0
            || (!sigismember(&pending, SIGINT) && !sigismember(&pending, SIGTERM)))
            return false;
        dispatch(*this, Scheduler::EV_READ);
        return true;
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


}

namespace {

    using namespace lurkit;

    // The kernel grants twice what is asked for, at most twice net.core.rmem_max.
    void warnOfSmallBuffer(Group const & group, unsigned asked)
    {
        unsigned const granted = group.grantedBuffer() / 2;
        if (granted >= asked)
            return;
        std::string cap = "net.core.rmem_max";
        std::ifstream in("/proc/sys/net/core/rmem_max");
        unsigned long max = 0;
        if (in >> max)
            cap += " (" + std::to_string(max) + ")";
        std::cerr << "lurkit: " << group.config().label() << ": receive buffer of " << asked
                  << " bytes asked for, " << granted << " granted: " << cap
                  << " caps it (sysctl -w net.core.rmem_max=" << asked << ")\n" << std::flush;
    }

    // Where a group's datagrams go once counted: a record sink for each format of the
    // table the run picks. Returns what tells the records it has written, or nothing.
    std::function<std::uint64_t()> makeSinks(Group & group, Config const & config, FileSet & files)
    {
        GroupConfig const & g = group.config();
        std::function<std::uint64_t()> written;
        bool const shared = config.toStdout && config.groups.size() > 1;
        for (FormatRow const & row : recordFormats()) {
            if (!row.picks(config))
                continue;
            OutputFile & file = files.file(formatPath(row, config, g));
            auto sink = std::make_unique<RecordSink>(
                row.make(FormatContext{ g, config, row.records && shared }), file);
            if (row.records) {
                written = [s = sink.get()] { return s->written(); };
                if (config.lineBuffered)
                    file.eachRecord(true);
            }
            group.add(std::move(sink));
        }
        return written;
    }

}

std::uint64_t lurkit::descriptorsNeeded(Config const & config)
{
    std::uint64_t const groups = config.groups.size();
    // A file of each format the run picks, but for the records on standard output.
    std::uint64_t files = 0;
    for (FormatRow const & row : recordFormats())
        if (row.picks(config) && !(row.records && config.toStdout))
            ++files;
    return groups * (1 + files) + DescriptorsOfItsOwn;
}

void lurkit::fitDescriptorLimit(Config const & config)
{
    std::uint64_t const need = descriptorsNeeded(config);
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
        || need <= limit.rlim_cur)
        return;
    // Refused only where the run could not even start: a low limit is the operator's
    // choice (the metrics server serves fewer clients under it).
    std::uint64_t const least = need - DescriptorsOfItsOwn + DescriptorsAtLeast;
    if (limit.rlim_max != RLIM_INFINITY && least > limit.rlim_max)
        throw Refused(std::to_string(config.groups.size()) + " groups need "
                      + std::to_string(need) + " descriptors, more than the hard limit of "
                      + std::to_string(limit.rlim_max)
                      + " (ulimit -Hn; LimitNOFILE= for a service): (" + std::to_string(EMFILE)
                      + ") " + std::strerror(EMFILE));
    // All the way up: the run never uses select(), and a limit that only just fits would
    // fail on the first descriptor the count leaves out.
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        throw vorn::SystemException(errno);
}

int lurkit::runMonitor(Config const & config)
{
    fitDescriptorLimit(config);
    // The loop the run's objects are given.
    Scheduler & loop = Scheduler::instance();
    // First, so that the stop signals are blocked before anything else is set up.
    SignalDispatcher signals(loop);
    // The service manager hears when the run is ready, reloading and stopping.
    ServiceNotifier manager;
    auto stop = [&manager, &loop] {
        manager.stopping();
        loop.terminate();
    };
    signals.on(SIGINT, stop);
    signals.on(SIGTERM, stop);
    ignore(SIGPIPE);
    ignore(SIGXFSZ);
    // Blocked from here too, so that one sent during start-up waits for the loop instead
    // of ending the run; what they do is known once everything is set up.
    std::function<void()> report, reopen, resized;
    signals.on(SIGUSR1, [&report] { if (report) report(); });
    signals.on(SIGHUP, [&reopen, &manager] {
        if (!reopen)
            return;
        manager.reloading();
        reopen();
        manager.ready();
    });
    if (config.status > 0)
        signals.on(SIGWINCH, [&resized] { if (resized) resized(); });

    // What is told while the run goes never waits for the reader.
    StderrQueue console;

    // Every path of the run first: something that is no regular file ends the run before
    // any socket is bound or any file touched.
    FlushTimer flush(loop);
    FileSet files(flush);
    for (GroupConfig const & g : config.groups)
        for (FormatRow const & row : recordFormats())
            if (row.picks(config))
                files.file(formatPath(row, config, g));
    Reporter observer(loop, config, console.stream());
    files.check();
    observer.check();

    // Then every socket: a port in use ends the run with every file as it was.
    Intake intake(loop);
    intake.left = config.count;
    // A stop is seen within a flood too, not only at the signals' turn in the loop.
    intake.stopPending = [&signals] { return signals.stopPending(); };
    std::vector<std::unique_ptr<Group>> groups;
    std::vector<Group *> watched;
    std::vector<std::function<std::uint64_t()>> records;
    for (GroupConfig const & g : config.groups) {
        groups.push_back(std::make_unique<Group>(g, config, intake));
        records.push_back(makeSinks(*groups.back(), config, files));
        watched.push_back(groups.back().get());
    }
    observer.watch(watched, records);
    observer.bind();

    // A buffer smaller than asked for loses datagrams under a burst: that is said once.
    if (config.rcvbuf > 0)
        for (auto const & g : groups)
            warnOfSmallBuffer(*g, config.rcvbuf);

    // Then every file opened and locked, and only then emptied (or checked, appending).
    files.open();
    observer.open();
    files.prepare(config.append);
    // A file that stops ends the run: a reader of standard output gone as a stop signal
    // does (what was still to go there is dropped), a failed write with its failure once
    // the other files have their records.
    OutputFile const * failed = nullptr;
    files.onStopped([&failed, &loop](OutputFile const & f) {
        if (!f.readerGone() && !failed)
            failed = &f;
        loop.terminate();
    });
    report = [&observer] { observer.report(); };
    resized = [&observer] { observer.resized(); };
    if (config.alerts)
        for (auto & g : groups)
            g->add(std::make_unique<AlertSink>(g->stats(), config.silence,
                                               [&observer](std::string const & line) { observer.say(line); }));
    reopen = [&files] { files.reopen(); };

    for (auto & g : groups)
        g->join();

    // A membership dies with its interface: joined again once the interface is back.
    LinkWatch links(loop, [&groups, &config, &observer](std::string const & iface) {
        for (auto & g : groups)
            if (g->rejoin(iface) && config.alerts)
                observer.say("lurkit: " + g->config().label() + ": interface " + iface
                             + " is back: joined again\n");
    });

    observer.start();
    // Cancelled at the end, so that a later run in the same process does not get it.
    Scheduler::Timer deadline;
    bool timedOut = false;
    if (config.duration > 0)
        deadline = Scheduler::Timer(loop, (unsigned long)(config.duration * 1000 + 0.5),
                                    [&loop, &timedOut] {
                                        timedOut = true;
                                        loop.terminate();
                                    });
    manager.ready();
    // A manager with a watchdog hears from the loop itself: a loop that hangs goes silent.
    manager.keepAlive(loop);
    try {
        // A wait interrupted by a stop and continue (Ctrl-Z, then fg) or by a debugger
        // attaching is resumed.
        loop.run();
        if (!failed) {
            // Left first, so that nothing more arrives and the drops the counters end
            // with are all there will be.
            for (auto & g : groups)
                g->leave();
            // What a stop found queued gets one more turn recorded, the rest is counted
            // under its own name: the stop stays prompt, and nothing sent is in no counter. A run that ended at
            // its count (-c) was to take no more.
            if (!(config.count > 0 && intake.left == 0))
                for (auto & g : groups)
                    g->countUnread();
            // The last marks may be what first meets a reader gone (with -l).
            for (auto & g : groups)
                g->end();
            files.flush();
        }
        if (failed)
            throw vorn::SystemException(failed->path().c_str(), failed->error());
    } catch (...) {
        // What was seen until then still counts: the counters and the metrics' "down",
        // once the other files have what was on its way to them.
        try {
            files.settle(std::chrono::seconds(2));
            observer.finish();
            console.finish(std::chrono::seconds(2));
        } catch (...) {
        }
        throw;
    }
    observer.finish();
    files.close();
    if (failed)                         // the last writes
        throw vorn::SystemException(failed->path().c_str(), failed->error());
    console.finish(std::chrono::seconds(2));
    // A script waiting on the feed learns that nothing (or too little) came in time.
    std::uint64_t came = 0;
    for (auto const & g : groups)
        came += g->stats().counts().datagrams;
    return timedOut && came < std::max<std::uint64_t>(config.count, 1) ? nothingCame : 0;
}
