// How the monitor takes a flood: in batches, bounded per turn, so that a flooded group
// never starves the other group or the stop signal.

#include "Examples/Lurkit/e2e/e2e.hpp"

using namespace lurkit::e2e;

namespace {

    // The state letter of /proc/PID/stat: 'T' when stopped.
    char processState(pid_t pid)
    {
        std::string const stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        std::size_t const at = stat.rfind(')');
        return at == std::string::npos || at + 2 >= stat.size() ? '?' : stat[at + 2];
    }

}

TEST_F(LurkitE2E, aFloodedGroupLeavesTheOtherGroupAndTheStopTheirTurn)
{
    Process & lurkit = startJoined();
    ASSERT_EQ(0, kill(lurkit.pid(), SIGSTOP));
    ASSERT_TRUE(waitFor([&] { return processState(lurkit.pid()) == 'T'; }));

    // While it is stopped: a flood queued on group 1, then one datagram for group 2,
    // then the stop signal, in that order.
    int const flood = 3000;
    Sender sender;
    std::vector<std::string> records;
    for (int k = 0; k < flood; ++k) {
        std::string const f = frame(bytes("\x08\x00", 2) + "flood " + std::to_string(k));
        sender.send(group1, f);
        records.push_back(record(f));
    }
    std::string const other = frame(bytes("\x08\x00", 2) + "the other group");
    sender.send(group2, other);
    ASSERT_EQ(0u, socketQueue(group1).drops) << "the flood did not fit the receive buffer";
    ASSERT_EQ(0, kill(lurkit.pid(), SIGTERM));
    ASSERT_EQ(0, kill(lurkit.pid(), SIGCONT));

    EXPECT_EQ(0, lurkit.wait());
    EXPECT_EQ("", lurkit.errors());
    EXPECT_EQ(record(other), readFile(path(file2)));
    // Group 1's file holds the first records of the flood, in order, and not all of them.
    std::string const got = readFile(path(file1));
    std::string prefix;
    int taken = 0;
    while (taken < flood && prefix.size() < got.size())
        prefix += records[taken++];
    EXPECT_EQ(prefix, got);
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, flood) << "the whole flood was read before the stop signal";
}
