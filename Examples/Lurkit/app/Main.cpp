// lurkit: joins multicast groups and appends a record of every datagram, read as one
// Ethernet frame, to a text file per group. Without arguments: the two groups of
// LURKIT_GROUP_PREFIX (.1 and .2) on port 22344, "<group>.txt" in the working directory.
//
// Bad usage is a line on standard error, a hint at --help and status 2; an argument the
// system refuses is a line and status 1; both before anything is opened or joined. Every
// later fatal error is one line "lurkit: <group or file>: <cause>[: <next step>]" and
// status 1, never the name of a type inside the program; a run given no arguments tells
// it as the monitor always has, "<type>: <what>". A run that --duration ended before
// anything (or, with -c N, before N datagrams) came exits with status 3.
//
// SIGINT, SIGTERM, SIGHUP and SIGUSR1 are blocked from the first statement on, until the
// monitor's signalfd takes them: a reload or stop sent right after the start (systemctl
// reload) waits instead of killing the run at its default action. What only prints
// exits with them still blocked; --check runs with the signals as they came.

#include "Examples/Lurkit/app/PreflightCheck.hpp"
#include "Examples/Lurkit/app/Monitor.hpp"
#include "Examples/Lurkit/app/Options.hpp"

#include "Examples/Lurkit/config/WordedFailure.hpp"
#include "Utils/Exception.hpp"
#include "Utils/TypeInfo.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <new>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <typeinfo>

namespace {

    // The process holding a whole-file lock on path, as /proc/locks tells it ("pid 123,
    // lurkit"); "" when the system does not say (another namespace, no /proc).
    std::string lockHolder(char const * path)
    {
        struct stat st;
        if (::stat(path, &st) != 0)
            return "";
        std::ostringstream id;
        id << std::hex;
        id.width(2);
        id.fill('0');
        id << major(st.st_dev) << ':';
        id.width(2);
        id << minor(st.st_dev) << ':' << std::dec << st.st_ino;
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
            std::istringstream in(line);
            std::string n, kind, mode, access, pid, where;
            if (!(in >> n >> kind >> mode >> access >> pid >> where) || kind != "FLOCK"
                || where != id.str() || pid.empty() || pid[0] < '1' || pid[0] > '9')
                continue;
            std::string comm;
            std::getline(std::ifstream("/proc/" + pid + "/comm"), comm);
            return "pid " + pid + (comm.empty() ? "" : ", " + comm);
        }
        return "";
    }

    // The fatal line for what ended the run, without "lurkit: " and the newline.
    std::string fatalText(std::exception const & e)
    {
        auto const * sys = dynamic_cast<vorn::SystemException const *>(&e);
        if (!sys)
            return dynamic_cast<std::bad_alloc const *>(&e) ? "out of memory" : e.what();
        // The location pointer may name a string gone with the run; the text keeps it.
        std::string const text = e.what();
        std::string const cause = ": (" + std::to_string(sys->err) + ") " + std::strerror(sys->err);
        bool const located = text.size() > cause.size()
                             && text.compare(text.size() - cause.size(), cause.size(), cause) == 0;
        if (located && (sys->err == EWOULDBLOCK || sys->err == EAGAIN)) {
            // The only thing at start that would block is a file's lock.
            std::string const where = text.substr(0, text.size() - cause.size());
            std::string const holder = lockHolder(where.c_str());
            return where + ": locked by another process" + (holder.empty() ? "" : " (" + holder + ")")
                   + ": another monitor writes it; stop that one or have this one write elsewhere";
        }
        if (located && sys->err == EADDRINUSE) {
            // The groups say their own; what is left is the address --metrics-listen gave.
            std::string const where = text.substr(0, text.size() - cause.size());
            std::string const port = where.substr(where.rfind(':') + 1);
            return where + ": already in use by another program: give --metrics-listen another"
                   " port (ss -tlnp 'sport = :" + port + "' names the program)";
        }
        return e.what();
    }

}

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
        lurkit::Writeback::configure(run.writeback);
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
        return lurkit::runMonitor(config);
    } catch (std::exception const & e) {
        if (argc > 1) {
            std::cerr << "lurkit: " << fatalText(e) << "\n";
        } else {
            auto const * worded = dynamic_cast<lurkit::WordedFailure const *>(&e);
            std::exception const & told = worded ? worded->cause() : e;
            std::cerr << vorn::prettyName(typeid(told)) << ": " << told.what() << "\n";
        }
        return 1;
    }
}
