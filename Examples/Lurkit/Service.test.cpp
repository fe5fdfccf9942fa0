/*
 * Plays the service manager with a test socket and reads back what ServiceNotifier sends, at a
 * path and in the abstract namespace. It also covers names that can't be used, a manager that
 * doesn't read and one that is gone. Each Manager is made before the notifier, which reads
 * NOTIFY_SOCKET only in its constructor.
 */
#include "Examples/Lurkit/Service.hpp"

#include "Examples/Lurkit/Service.test.hpp"
#include "Utils/MicroTime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/un.h>

namespace {

    using lurkit::test::Manager;

    void expectMessages(Manager & manager)
    {
        lurkit::ServiceNotifier notifier;
        ASSERT_TRUE(notifier.active());
        notifier.ready();
        EXPECT_EQ("READY=1", manager.next());

        // The time sent has to lie between these two readings of the same clock.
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
        // Nothing is left over, so "ignored" didn't go out as a message of its own.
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
    // The first three are too short, the last two start with neither '/' nor '@'.
    for (char const * name : { "", "@", "/", "notify", "vsock:2:1234" }) {
        setenv("NOTIFY_SOCKET", name, 1);
        lurkit::ServiceNotifier notifier;
        EXPECT_FALSE(notifier.active()) << name;
        notifier.ready();
        notifier.reloading();
    }
    // One character longer than sun_path even before its NUL.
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
    // The oldest message survives: with the queue full, it is the new ones that are dropped.
    EXPECT_EQ("STATUS=busy 0", manager.next());
    manager.gone();
    notifier.ready();
    notifier.stopping();
    // active() looks only at the notifier's own socket, so a manager that went away doesn't change
    // it.
    EXPECT_TRUE(notifier.active());
}
