// How the monitor takes a flood: in batches, bounded per turn, so that a flooded group
// never starves the other group or the stop signal.

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"
#include "Examples/Lurkit/testing/MetricsReader.hpp"

#include <atomic>
#include <regex>
#include <sstream>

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

namespace {

    // A frame of nothing but stacked 802.1Q tags up to size bytes: its record is some 27
    // times its size, the dearest a datagram can be.
    std::string stackedTags(std::size_t size)
    {
        std::string tags;
        while (tags.size() + 4 + 14 + 2 <= size)
            tags += bytes("\x81\x00\x00\x07", 4);
        return frame(tags + bytes("\x08\x00", 2));
    }

    // The normal feed's k-th frame, 1014 bytes.
    std::string normal(unsigned k)
    {
        std::string const n = std::to_string(k);
        return frame(bytes("\x08\x00", 2) + n + std::string(1014 - 14 - 2 - n.size(), '.'));
    }

}

// Stacked-tag frames on group 1 beside a moderate feed on group 2: every record of
// group 2 arrives, in order, and the monitor stops cleanly afterwards.
TEST_F(LurkitE2E, aGroupOfStackedTagsLeavesTheOtherGroupItsRecords)
{
    Process & lurkit = startJoined();
    std::string const hostile = stackedTags(16000);
    unsigned const n = 3000;
    std::string expected;
    Sender sender;
    for (unsigned k = 0; k < n; ++k) {
        std::string const f = normal(k);
        sender.send(group2, f);
        expected += record(f);
        if (k % 10 == 0)
            sender.send(group1, hostile);
        if (k % 20 == 19)               // about 20 000 a second at most: a moderate feed
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(fileReaches(file2, expected.size())) << lurkit.errors();
    EXPECT_EQ(0u, socketQueue(group2).drops);
    EXPECT_EQ(0, lurkit.stop(SIGTERM));
    EXPECT_EQ(expected, readFile(path(file2)));
}

// Under a flood of stacked-tag frames that outlasts it, a SIGTERM still ends the run:
// its records are whole, and the flood was still going when the monitor had ended.
TEST_F(LurkitE2E, aStopEndsARunUnderAFloodOfStackedTags)
{
    Process & lurkit = startJoined();
    std::string const hostile = stackedTags(65000);
    std::atomic<bool> done(false);
    std::atomic<unsigned long> sent(0);
    std::thread flood([&] {
        Sender s;
        auto const end = Clock::now() + 2 * patience;
        while (!done && Clock::now() < end) {
            s.send(group1, hostile);
            ++sent;
        }
    });
    bool const busy = fileReaches(file1, 4u << 20);
    EXPECT_TRUE(busy) << lurkit.errors();
    unsigned long const before = sent;
    int const status = lurkit.stop(SIGTERM);
    bool const floodGoing = !done && sent > before;
    done = true;
    flood.join();
    EXPECT_EQ(0, status);
    EXPECT_TRUE(floodGoing);
    std::string const text = readFile(path(file1));
    std::string const one = record(hostile);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(0u, text.size() % one.size());
    EXPECT_EQ(0, text.compare(text.size() - one.size(), one.size(), one));
}

// What a stop finds queued on the group sockets is in a counter of its own: in -s, the
// metrics and the drop marks. Every datagram sent is recorded or counted.
TEST_F(LurkitE2E, theBacklogAtAStopIsCountedUnderItsOwnName)
{
    std::string const metrics = base_ + "/m.prom";
    Process & lurkit = start("", { "-s", "--mark-drops", "--metrics", metrics });
    ASSERT_TRUE(waitFor([] { return joined(group1) && joined(group2); })) << lurkit.errors();
    ASSERT_EQ(0, kill(lurkit.pid(), SIGSTOP));
    ASSERT_TRUE(waitFor([&] { return processState(lurkit.pid()) == 'T'; }));

    struct Sent { std::string const & group; std::string file; unsigned n; std::vector<std::string> frames; };
    Sent sent[] = { { group1, file1, 1000, {} }, { group2, file2, 300, {} } };
    Sender sender;
    for (Sent & g : sent)
        for (unsigned k = 0; k < g.n; ++k) {
            g.frames.push_back(frame(bytes("\x08\x00", 2) + "queued " + std::to_string(k)));
            sender.send(g.group, g.frames.back());
        }
    for (Sent const & g : sent)
        ASSERT_EQ(0u, socketQueue(g.group).drops) << "the backlog did not fit the receive buffer";
    ASSERT_EQ(0, kill(lurkit.pid(), SIGTERM));
    ASSERT_EQ(0, kill(lurkit.pid(), SIGCONT));
    EXPECT_EQ(0, lurkit.wait());

    std::string const errors = lurkit.errors();
    auto const e = lurkit::test::parse(readFile(metrics));
    std::uint64_t unreadAll = 0;
    for (Sent const & g : sent) {
        SCOPED_TRACE(g.group);
        std::smatch m;
        std::regex const line(std::regex_replace(g.group, std::regex("\\."), "\\.")
                              + ":22344: ([0-9]+) datagrams? received, ([0-9]+) recorded, 0 truncated, "
                                "0 dropped by kernel(, ([0-9]+) unread at stop)?\n");
        ASSERT_TRUE(std::regex_search(errors, m, line)) << errors;
        unsigned long const received = std::stoul(m[1]), recorded = std::stoul(m[2]);
        unsigned long const unread = m[4].matched ? std::stoul(m[4]) : 0;
        EXPECT_EQ(received, recorded);
        EXPECT_EQ(g.n, received + unread) << errors;
        if (m[4].matched) {
            EXPECT_GT(unread, 0u);
        }
        unreadAll += unread;
        // The records of the first ones, in order, then the mark of the rest.
        std::string expected;
        for (unsigned long k = 0; k < received; ++k)
            expected += record(g.frames[k]);
        if (unread > 0)
            expected += "Unread at stop: " + std::to_string(unread)
                      + (unread == 1 ? " datagram\n\n" : " datagrams\n\n");
        EXPECT_EQ(expected, readFile(path(g.file)));
        std::string const key = "{group=\"" + g.group + "\",port=\"22344\",monitor=\"m\"}";
        EXPECT_EQ(double(received), e.samples.at("lurkit_datagrams_total" + key));
        if (e.samples.count("lurkit_unread_at_stop_total" + key)) {
            EXPECT_EQ(double(unread), e.samples.at("lurkit_unread_at_stop_total" + key));
        }
        else {
            EXPECT_EQ(0u, unread);
        }
    }
    EXPECT_GT(unreadAll, 0u) << "the stop found nothing queued: nothing was tested";
}

// In JSON lines the backlog a stop finds is an "unread" event, the file's last line, as the
// drops are a "dropped" one: every datagram sent is a record or in its count.
TEST_F(LurkitE2E, theBacklogAtAStopIsAnUnreadEventInJsonLines)
{
    Process & lurkit = start("", { "--format", "json", "--mark-drops" });
    ASSERT_TRUE(waitFor([] { return joined(group1); })) << lurkit.errors();
    ASSERT_EQ(0, kill(lurkit.pid(), SIGSTOP));
    ASSERT_TRUE(waitFor([&] { return processState(lurkit.pid()) == 'T'; }));
    unsigned const n = 1000;
    Sender sender;
    for (unsigned k = 0; k < n; ++k)
        sender.send(group1, frame(bytes("\x08\x00", 2) + "queued " + std::to_string(k)));
    ASSERT_EQ(0u, socketQueue(group1).drops) << "the backlog did not fit the receive buffer";
    ASSERT_EQ(0, kill(lurkit.pid(), SIGTERM));
    ASSERT_EQ(0, kill(lurkit.pid(), SIGCONT));
    EXPECT_EQ(0, lurkit.wait());

    std::istringstream in(readFile(path(group1 + ".jsonl")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line); )
        lines.push_back(line);
    std::regex const unread("\\{\"event\":\"unread\",\"time\":\"[^\"]+\",\"group\":\""
                            + std::regex_replace(group1, std::regex("\\."), "\\.")
                            + "\",\"port\":22344,\"count\":([0-9]+)\\}");
    std::smatch m;
    ASSERT_FALSE(lines.empty());
    // A turn takes far fewer than were queued before the stop's turn came.
    ASSERT_TRUE(std::regex_match(lines.back(), m, unread)) << lines.back();
    EXPECT_EQ(n, lines.size() - 1 + std::stoul(m[1]));
    for (std::size_t k = 0; k + 1 < lines.size(); ++k)
        ASSERT_EQ(std::string::npos, lines[k].find("\"event\"")) << k << ": " << lines[k];
}
