// lurkit: joins multicast groups and appends a record of every datagram, read as one
// Ethernet frame, to a text file per group. Without arguments: the two groups of
// LURKIT_GROUP_PREFIX (.1 and .2) on port 22344, "<group>.txt" in the working directory.
//
// Bad usage is a line on standard error, a hint at --help and status 2; an argument the
// system refuses is a line and status 1; both before anything is opened or joined. Every
// later fatal error is the line "<type>: <what>" and status 1.
//
// SIGINT, SIGTERM, SIGHUP and SIGUSR1 are blocked from the first statement on, until the
// monitor's signalfd takes them: a reload or stop sent right after the start (systemctl
// reload) waits instead of killing the run at its default action. What only prints
// exits with them still blocked; --check runs with the signals as they came.

#include "Examples/Lurkit/Check.hpp"
#include "Examples/Lurkit/Monitor.hpp"
#include "Examples/Lurkit/Options.hpp"

#include "Utils/TypeInfo.hpp"

#include <csignal>
#include <exception>
#include <iostream>
#include <malloc.h>
#include <typeinfo>

int main(int argc, char ** argv)
{
    sigset_t held, before;
    sigemptyset(&held);
    for (int s : { SIGINT, SIGTERM, SIGHUP, SIGUSR1 })
        sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, &before);
    // One heap for every thread: the writers free the buffers the receiving thread
    // filled, and with a heap a thread each would keep the most each ever held.
    mallopt(M_ARENA_MAX, 1);

    lurkit::Config config;
    try {
        lurkit::Invocation run = lurkit::parseCommandLine(argc, argv);
        if (!run.print.empty()) {
            std::cout << run.print << std::flush;
            return std::cout ? 0 : 1;
        }
        lurkit::checkConfig(run.config);
        config = run.config;
        lurkit::fitDescriptorLimit(config);
        if (config.check) {
            sigprocmask(SIG_SETMASK, &before, nullptr);
            return lurkit::checkSetup(config, lurkit::SystemView(), std::cout);
        }
    } catch (lurkit::BadArgument const & e) {
        std::cerr << "lurkit: " << e.what() << "\n"
                  << "Try 'lurkit --help' for more information.\n";
        return 2;
    } catch (lurkit::Refused const & e) {
        std::cerr << "lurkit: " << e.what() << "\n";
        return 1;
    }

    try {
        lurkit::runMonitor(config);
    } catch (std::exception const & e) {
        std::cerr << vorn::prettyName(typeid(e)) << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
