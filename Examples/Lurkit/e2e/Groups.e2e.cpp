// Many groups in one run: as many as the descriptor limit allows, the soft limit raised
// towards the hard one as the run needs, and a clear refusal where even that is too low.

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"

#include <sys/resource.h>

using namespace lurkit::e2e;

namespace {

    // The k-th group of a large run, from 239.10.0.0 on.
    std::string nthGroup(unsigned k)
    {
        return "239.10." + std::to_string(k / 256) + "." + std::to_string(k % 256);
    }

    // Groups of the namespace's membership list, 224.0.0.1 of each interface aside.
    unsigned memberships()
    {
        std::ifstream in("/proc/net/igmp");
        unsigned n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.size() > 4 && line[0] == '\t' && line.find("010000E0") == std::string::npos)
                ++n;
        return n;
    }

}

// 1 024 groups fed in turn: every group's file holds its records, in order, and the run
// stops cleanly.
TEST_F(LurkitE2E, aThousandGroupsAreEachRecorded)
{
    unsigned const n = 1024, rounds = 3;
    std::vector<std::string> args = { "-s" };
    for (unsigned k = 0; k < n; ++k)
        args.push_back(nthGroup(k) + ":5000");
    Process & lurkit = start("", args);
    ASSERT_TRUE(waitFor([&] { return memberships() >= n; })) << lurkit.errors();
    Sender sender;
    std::vector<std::string> expected(n);
    for (unsigned r = 0; r < rounds; ++r)
        for (unsigned k = 0; k < n; ++k) {
            std::string const f = frame(bytes("\x08\x00", 2) + nthGroup(k) + " round "
                                        + std::to_string(r));
            sender.send(nthGroup(k), f, 5000);
            expected[k] += record(f);
        }
    for (unsigned k = 0; k < n; ++k) {
        SCOPED_TRACE(nthGroup(k));
        ASSERT_TRUE(fileReaches(nthGroup(k) + ".txt", expected[k].size())) << lurkit.errors();
    }
    EXPECT_EQ(0, lurkit.stop(SIGTERM));
    unsigned received = 0;
    for (unsigned k = 0; k < n; ++k) {
        EXPECT_EQ(expected[k], readFile(path(nthGroup(k) + ".txt"))) << nthGroup(k);
        received += lurkit.errors().find(nthGroup(k) + ":5000: 3 datagrams received, 3 recorded, "
                                         "0 truncated, 0 dropped by kernel\n") != std::string::npos;
    }
    EXPECT_EQ(n, received) << lurkit.errors().substr(0, 2000);
    EXPECT_EQ(0u, memberships());
}

// The descriptor limit decides how many groups a run may have: a low soft limit is
// raised as far as the hard one, a hard one too low is named.
TEST_F(LurkitE2E, theDescriptorLimitDecidesHowManyGroups)
{
    struct Case
    {
        char const * what;
        unsigned groups;
        std::string nofile;             // soft:hard
        int status;                     // -1: runs until stopped
        std::string error;              // the line on stderr, when refused
    };
    Case const cases[] = {
        { "a soft limit raised", 300, "100:1000", -1, "" },
        { "a hard limit with little to spare", 300, "100:930", -1, "" },
        { "a hard limit too low", 300, "100:400", 1,
          "lurkit: 300 groups need 964 descriptors, more than the hard limit of 400 "
          "(ulimit -Hn; LimitNOFILE= for a service): (24) Too many open files\n" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        std::string const run = base_ + "/" + std::to_string(&c - cases);
        ASSERT_EQ(0, mkdir(run.c_str(), 0755));
        std::vector<std::string> args = { "/usr/bin/prlimit", "--nofile=" + c.nofile,
                                          LURKIT_BINARY, "-w" };
        for (unsigned k = 0; k < c.groups; ++k)
            args.push_back(nthGroup(k) + ":5000");
        Process p(args, run, run + "/out");
        if (c.status >= 0) {
            EXPECT_EQ(c.status, p.wait());
            EXPECT_EQ(c.error, p.errors());
            EXPECT_EQ(0u, memberships());
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return memberships() >= c.groups; })) << p.errors();
        Sender sender;
        std::string const f = frame(bytes("\x08\x00", 2) + "last");
        sender.send(nthGroup(c.groups - 1), f, 5000);
        EXPECT_TRUE(waitFor([&] { return readFile(run + "/" + nthGroup(c.groups - 1) + ".txt")
                                         == record(f); }));
        EXPECT_EQ(0, p.stop(SIGTERM));
        EXPECT_EQ("", p.errors());
    }
}
