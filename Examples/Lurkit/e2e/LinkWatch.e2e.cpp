// An interface that goes away and comes back: the groups joined on it are joined again.

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"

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

// Run as the service runs, unprivileged and without capabilities: a group of its own
// interface cannot move its socket to the interface made again, so it takes a new one;
// both forms of a group on an interface hear it again and say so.
TEST_F(LurkitE2E, withoutPrivilegeAGroupIsJoinedAgainWhenItsInterfaceComesBack)
{
    LURKIT_NEED_VETH();
    if (getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root to become another user, and setpriv";
    std::string const netns = LURKIT_SAMPLES "/../tools/netns-run";
    struct Case
    {
        std::vector<std::string> groups;
        std::string label;
        std::string file;
    };
    Case const cases[] = {
        { { "-i", "vorn0", group1 }, group1 + ":22344", file1 },
        { { group1 + "%vorn0" }, group1 + ":22344%vorn0", group1 + "%vorn0.txt" },
    };
    // The monitor, as nobody, writes into the run directory.
    ASSERT_EQ(0, chmod(base_.c_str(), 0755));
    ASSERT_EQ(0, chown(dir_.c_str(), 65534, 65534));
    for (Case const & c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                          "--clear-groups", "--inh-caps=-all", "--bounding-set=-all",
                                          LURKIT_BINARY, "--alerts", "-s" };
        args.insert(args.end(), c.groups.begin(), c.groups.end());
        processes_.emplace_back(new Process(args, dir_, base_ + "/nobody"));
        Process & lurkit = *processes_.back();
        auto joinedOnVeth = [] {
            return readFile("/proc/net/igmp").find("vorn0") != std::string::npos && joined(group1);
        };
        ASSERT_TRUE(waitFor(joinedOnVeth)) << lurkit.errors();
        std::string expected;
        // Through vorn1 as it is now: one made again is another device.
        auto send = [&](unsigned from) {
            Sender sender;
            sender.through("vorn1");
            for (unsigned i = from; i < from + 10; ++i) {
                std::string const f = frame(std::string(30, char('a' + i)));
                sender.send(group1, f);
                expected += record(f);
            }
        };
        send(0);
        ASSERT_TRUE(fileReaches(c.file, expected.size())) << lurkit.errors();

        ASSERT_EQ(0, std::system("ip link del vorn0"));
        ASSERT_TRUE(waitFor([] { return !joined(group1); }));
        ASSERT_EQ(0, std::system((netns + " --veth").c_str()));
        ASSERT_TRUE(waitFor(joinedOnVeth)) << lurkit.errors();
        send(10);
        EXPECT_TRUE(fileReaches(c.file, expected.size())) << lurkit.errors();
        EXPECT_EQ(0, lurkit.stop());
        EXPECT_EQ(expected, readFile(path(c.file)));
        EXPECT_EQ(0u, lurkit.errors().find("lurkit: " + c.label + ": interface vorn0 is back: joined again\n"))
            << lurkit.errors();
        EXPECT_NE(std::string::npos, lurkit.errors().find("20 datagrams received, 20 recorded"))
            << lurkit.errors();
        ASSERT_EQ(0, std::system(("rm -f '" + dir_ + "'/*").c_str()));
        processes_.clear();
    }
}
