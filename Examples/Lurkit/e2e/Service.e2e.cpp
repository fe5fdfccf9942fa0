// The monitor under a service manager: what it tells the manager's socket
// ($NOTIFY_SOCKET) and when, and stop and reload signals sent at once after the start.
// Multicast: run only inside tools/netns-run (CTest does).

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"
#include "Examples/Lurkit/testing/FakeServiceManager.hpp"

#include <time.h>

using namespace lurkit::e2e;
using lurkit::test::Manager;

namespace {

    std::uint64_t monotonicMicros()
    {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return std::uint64_t(t.tv_sec) * 1000000 + std::uint64_t(t.tv_nsec) / 1000;
    }

    // The next message within the tests' patience; "" when none comes.
    std::string awaitMessage(Manager & manager)
    {
        std::string m;
        waitFor([&] { return !(m = manager.next()).empty(); });
        return m;
    }

    // The signals a process blocks, from /proc/PID/status.
    unsigned long long blockedSignals(pid_t pid)
    {
        std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0)
                return std::stoull(line.substr(7), nullptr, 16);
        }
        return 0;
    }

    unsigned long long bit(int signal)
    {
        return 1ull << (signal - 1);
    }

}

// Ready means joined: the manager lets a reload through only then. Around a SIGHUP the
// monitor says it reloads, and ready again once its files are open again.
TEST_F(LurkitE2E, tellsTheServiceManagerReadyReloadingStopping)
{
    Manager manager;
    Process & lurkit = start();
    unsetenv("NOTIFY_SOCKET");

    EXPECT_EQ("READY=1", awaitMessage(manager)) << lurkit.errors();
    EXPECT_TRUE(joined(group1) && joined(group2));

    std::uint64_t const before = monotonicMicros();
    ASSERT_EQ(0, kill(lurkit.pid(), SIGHUP));
    std::string const reload = awaitMessage(manager);
    std::string const head = "RELOADING=1\nMONOTONIC_USEC=";
    ASSERT_EQ(head, reload.substr(0, head.size()));
    EXPECT_LE(before, std::stoull(reload.substr(head.size())));
    EXPECT_EQ("READY=1", awaitMessage(manager));
    EXPECT_GE(monotonicMicros(), std::stoull(reload.substr(head.size())));

    Sender sender;
    std::string const f = frame(bytes("\x08\x00", 2) + "after the reload");
    sender.send(group1, f);
    EXPECT_TRUE(fileReaches(file1, record(f).size()));

    ASSERT_EQ(0, kill(lurkit.pid(), SIGTERM));
    EXPECT_EQ("STOPPING=1", awaitMessage(manager));
    EXPECT_EQ(0, lurkit.wait());
    EXPECT_EQ("", lurkit.errors());
    EXPECT_EQ(record(f), readFile(path(file1)));
    EXPECT_EQ("", manager.next());
}

// A reload or a counter report sent as soon as the signals are blocked, long before the
// loop runs, waits for it instead of killing the run; a stop then ends it cleanly.
TEST_F(LurkitE2E, reloadAndReportDuringStartUpWaitForTheLoop)
{
    unsigned long long const held = bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP) | bit(SIGUSR1);
    Process & lurkit = start();
    ASSERT_TRUE(waitFor([&] { return (blockedSignals(lurkit.pid()) & held) == held; }))
        << lurkit.errors();
    ASSERT_EQ(0, kill(lurkit.pid(), SIGHUP));
    ASSERT_EQ(0, kill(lurkit.pid(), SIGUSR1));
    EXPECT_TRUE(waitFor([&] { return joined(group1) && joined(group2); })) << lurkit.errors();
    EXPECT_TRUE(waitFor([&] { return !lurkit.errors().empty(); }));   // the report
    EXPECT_TRUE(lurkit.running() && kill(lurkit.pid(), 0) == 0);
    EXPECT_EQ(0, lurkit.stop(SIGTERM));
}

// Under a watchdog the monitor tells the manager it is alive, from its loop, again and
// again until it stops; the ready, reload and stop messages come as without one.
TEST_F(LurkitE2E, feedsTheServiceManagersWatchdogFromItsLoop)
{
    Manager manager;
    setenv("WATCHDOG_USEC", "100000", 1);
    Process & lurkit = start();
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");

    // Every message until the wanted one, the pings counted apart.
    int pings = 0;
    auto until = [&](std::string const & wanted) {
        for (;;) {
            std::string const m = awaitMessage(manager);
            if (m != "WATCHDOG=1")
                return m.substr(0, wanted.size()) == wanted ? wanted : m;
            ++pings;
        }
    };
    EXPECT_EQ("READY=1", until("READY=1")) << lurkit.errors();
    int const before = pings;
    for (; pings < before + 3; ++pings)
        ASSERT_EQ("WATCHDOG=1", awaitMessage(manager)) << lurkit.errors();

    ASSERT_EQ(0, kill(lurkit.pid(), SIGHUP));
    EXPECT_EQ("RELOADING=1", until("RELOADING=1"));
    EXPECT_EQ("READY=1", until("READY=1"));
    int const reloaded = pings;
    for (; pings < reloaded + 2; ++pings)
        ASSERT_EQ("WATCHDOG=1", awaitMessage(manager)) << lurkit.errors();

    ASSERT_EQ(0, kill(lurkit.pid(), SIGTERM));
    EXPECT_EQ("STOPPING=1", until("STOPPING=1"));
    EXPECT_EQ(0, lurkit.wait());
    EXPECT_EQ("", lurkit.errors());
}
