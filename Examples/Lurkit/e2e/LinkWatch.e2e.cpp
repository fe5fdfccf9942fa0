// An interface that goes away and comes back: the groups joined on it are joined again.

#include "Examples/Lurkit/e2e/e2e.hpp"

using namespace lurkit::e2e;

TEST_F(LurkitE2E, aGroupIsJoinedAgainWhenItsInterfaceComesBack)
{
    LURKIT_NEED_VETH();
    std::string const netns = LURKIT_SAMPLES "/../tools/netns-run";
    Process & lurkit = start("", { "--alerts", "-s", "-i", "vorn0", group1 });
    auto joinedOnVeth = [] {
        return readFile("/proc/net/igmp").find("vorn0") != std::string::npos && joined(group1);
    };
    ASSERT_TRUE(waitFor(joinedOnVeth));

    // Deleting one end deletes the pair, and the membership with it.
    ASSERT_EQ(0, std::system("ip link del vorn0"));
    ASSERT_TRUE(waitFor([] { return !joined(group1); }));
    ASSERT_EQ(0, std::system((netns + " --veth").c_str()));
    ASSERT_TRUE(waitFor(joinedOnVeth)) << lurkit.errors();

    Sender sender;
    sender.through("vorn1");
    std::string expected;
    for (unsigned i = 0; i < 20; ++i) {
        std::string const f = frame(std::string(30, char('a' + i)));
        sender.send(group1, f);
        expected += record(f);
    }
    EXPECT_TRUE(fileReaches(file1, expected.size()));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ(expected, readFile(path(file1)));
    EXPECT_EQ(0u, lurkit.errors().find("lurkit: " + group1 + ":22344: interface vorn0 is back: joined again\n"))
        << lurkit.errors();
    EXPECT_NE(std::string::npos, lurkit.errors().find("20 datagrams received, 20 recorded"))
        << lurkit.errors();
}
