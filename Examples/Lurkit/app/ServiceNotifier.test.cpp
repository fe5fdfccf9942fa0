#include "Examples/Lurkit/app/ServiceNotifier.hpp"

#include "Examples/Lurkit/testing/FakeServiceManager.hpp"
#include "Scheduler/Scheduler.hpp"
#include "Utils/MicroTime.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

    using lurkit::test::Manager;

    void expectMessages(Manager & manager)
    {
        lurkit::ServiceNotifier notifier;
        ASSERT_TRUE(notifier.active());
        notifier.ready();
        EXPECT_EQ("READY=1", manager.next());

        vorn::MicroTime const before = vorn::monotonicNow();
        notifier.reloading();
        vorn::MicroTime const after = vorn::monotonicNow();
        std::string const reload = manager.next();
        std::string const head = "RELOADING=1\nMONOTONIC_USEC=";
        ASSERT_EQ(head, reload.substr(0, head.size()));
        vorn::MicroTime const at = std::stoull(reload.substr(head.size()));
        EXPECT_LE(before, at);
        EXPECT_GE(after, at);

        notifier.status("recording 2 groups\nignored");
        EXPECT_EQ("STATUS=recording 2 groups", manager.next());
        notifier.stopping();
        EXPECT_EQ("STOPPING=1", manager.next());
        EXPECT_EQ("", manager.next());
    }

}

TEST(ServiceNotifier, tellsAManagerAtAPath)
{
    Manager manager;
    expectMessages(manager);
}

TEST(ServiceNotifier, tellsAManagerInTheAbstractNamespace)
{
    Manager manager(true);
    expectMessages(manager);
}

TEST(ServiceNotifier, withoutAUsableSocketNameDoesNothing)
{
    for (char const * name : { "", "@", "/", "notify", "vsock:2:1234" }) {
        setenv("NOTIFY_SOCKET", name, 1);
        lurkit::ServiceNotifier notifier;
        EXPECT_FALSE(notifier.active()) << name;
        notifier.ready();
        notifier.reloading();
    }
    setenv("NOTIFY_SOCKET", ("/" + std::string(sizeof(sockaddr_un::sun_path), 'x')).c_str(), 1);
    EXPECT_FALSE(lurkit::ServiceNotifier().active());
    unsetenv("NOTIFY_SOCKET");
    lurkit::ServiceNotifier none;
    EXPECT_FALSE(none.active());
    none.ready();
    none.stopping();
}

TEST(ServiceNotifier, aManagerThatStopsReadingOrWentAwayCostsNothing)
{
    Manager manager;
    lurkit::ServiceNotifier notifier;
    // Far more than a Unix datagram queue holds (net.unix.max_dgram_qlen, 10 by default
    // and rarely above 512): a blocking send would wait here for ever.
    for (int i = 0; i < 2000; ++i)
        notifier.status("busy " + std::to_string(i));
    EXPECT_EQ("STATUS=busy 0", manager.next());
    manager.gone();
    notifier.ready();
    notifier.stopping();
    EXPECT_TRUE(notifier.active());
}

TEST(ServiceNotifier, watchdogPeriodIsHalfTheIntervalForThisProcessOnly)
{
    struct Case
    {
        char const * usec;
        char const * pid;
        std::uint64_t period;
    };
    pid_t const self = 4242;
    for (Case const & c : std::vector<Case>{
             { "30000000", nullptr, 15000000 },     // WatchdogSec=30s, no pid named
             { "30000000", "4242", 15000000 },      // this process named
             { "1", "4242", 1 },                    // never a period of 0
             { "30000000", "4243", 0 },             // another process watched
             { "30000000", "", 0 },
             { "30000000", "4242x", 0 },
             { nullptr, "4242", 0 },                // no watchdog
             { "", nullptr, 0 },
             { "0", nullptr, 0 },
             { "-30000000", nullptr, 0 },
             { "30s", nullptr, 0 },
             { "99999999999999999999999", nullptr, 0 },
         })
        EXPECT_EQ(c.period, lurkit::ServiceNotifier::watchdogPeriod(c.usec, c.pid, self))
            << (c.usec ? c.usec : "(unset)") << " " << (c.pid ? c.pid : "(unset)");
}

// From the loop: at once, then again and again while the loop runs; nothing once the
// notifier is gone, and nothing without a watchdog.
TEST(ServiceNotifier, keepAliveTellsTheManagerFromTheLoop)
{
    Manager manager;
    setenv("WATCHDOG_USEC", "20000", 1);
    setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
    int pings = 0;
    {
        lurkit::ServiceNotifier notifier;
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
        EXPECT_EQ(10000u, notifier.watchdogPeriod());
        notifier.keepAlive();
        EXPECT_EQ("WATCHDOG=1", manager.next());
        notifier.keepAlive();                      // a second call starts no second timer
        EXPECT_EQ("", manager.next());

        auto & scheduler = vorn::Scheduler::instance();
        // Counts what arrives until three more came, within the tests' patience.
        std::function<void()> poll;
        vorn::Scheduler::TimerId pollId = 0;
        poll = [&] {
            for (std::string m; !(m = manager.next()).empty();) {
                EXPECT_EQ("WATCHDOG=1", m);
                ++pings;
            }
            if (pings >= 3)
                scheduler.terminate();
            else
                pollId = scheduler.timeout(1, poll);
        };
        pollId = scheduler.timeout(1, poll);
        vorn::Scheduler::TimerId const limit = scheduler.timeout(60000, [&] { scheduler.terminate(); });
        scheduler.process();
        scheduler.cancel(limit);
        scheduler.cancel(pollId);
    }
    EXPECT_GE(pings, 3);
    while (!manager.next().empty()) {
    }

    lurkit::ServiceNotifier unwatched;
    unwatched.keepAlive();
    EXPECT_EQ(0u, unwatched.watchdogPeriod());
    EXPECT_EQ("", manager.next());
}
