// What the counters say a group recorded, against what its files hold: in every format,
// on files of their own and on a standard output the groups share, after a stop and
// after a file failed. The real monitor in the private namespace.

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"
#include "Examples/Lurkit/testing/MetricsReader.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>

using namespace lurkit::e2e;

namespace {

    std::string label(std::string const & group)
    {
        return group + ":22344";
    }

    // Moves on by one character after a match, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    std::size_t occurrences(std::string const & text, std::string const & what)
    {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    // The records of group in JSON lines (marks are not records), or -1 for a line that
    // does not parse.
    long jsonRecords(std::string const & lines, std::string const & group)
    {
        long n = 0;
        std::istringstream in(lines);
        for (std::string l; std::getline(in, l);) {
            // With exceptions off, a bad line comes back as a discarded value. A line still being
            // written then makes the result -1, and a caller that polls simply tries again.
            nlohmann::json const j = nlohmann::json::parse(l, nullptr, false);
            if (j.is_discarded())
                return -1;
            if (j.value("group", "") == group && !j.contains("event"))
                ++n;
        }
        return n;
    }

    // What -s says group recorded, or -1 when it says nothing of it.
    long statsRecorded(std::string const & errors, std::string const & group)
    {
        std::smatch m;
        // The dots are escaped so that they match themselves: a.b:22344 becomes a\.b:22344. The
        // plural "datagrams" is part of the pattern, so a line saying "1 datagram received" would
        // give -1.
        std::regex const line(std::regex_replace(label(group), std::regex("\\."), "\\.")
                              + ": [0-9]+ datagrams received, ([0-9]+) recorded, ");
        return std::regex_search(errors, m, line) ? std::stol(m[1]) : -1;
    }

    // The metrics' record count of group, or -1 without one.
    long metricsRecorded(std::string const & text, std::string const & group)
    {
        // The key stops after the port's comma, so a sample matches whatever labels follow it.
        std::string const key = "lurkit_records_total{group=\"" + group + "\",port=\"22344\",";
        for (auto const & s : lurkit::test::parse(text).samples)
            if (s.first.compare(0, key.size(), key) == 0)
                return long(s.second);
        return -1;
    }

    class CountsE2E : public LurkitE2E {};

}

TEST_F(CountsE2E, eachGroupCountsTheRecordsOfItsOwnInEveryFormatOnFilesAndOnASharedStdout)
{
    struct Case
    {
        char const * what;
        std::vector<std::string> args;
        bool json;
        bool toStdout;
        bool pcap;
    };
    Case const cases[] = {
        { "text files", {}, false, false, false },
        { "text files and pcap", { "-w" }, false, false, true },
        { "json files", { "--format=json" }, true, false, false },
        { "json files and pcap", { "--format=json", "-w" }, true, false, true },
        { "text on stdout", { "--stdout" }, false, true, false },
        { "text on stdout and pcap", { "--stdout", "-w" }, false, true, true },
        { "json on stdout", { "--stdout", "--format=json" }, true, true, false },
        { "json on stdout and pcap", { "--stdout", "--format=json", "-w" }, true, true, true },
    };
    std::string const f1 = frame(bytes("\x08\x00", 2) + std::string(30, 'a'));
    std::string const f2 = frame(bytes("\x08\x00", 2) + std::string(50, 'b'));
    unsigned const sent[] = { 7, 3 };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        // c is a reference into the array, so the subtraction gives the case's index, 0 to 7, and
        // each case gets a directory of its own.
        std::string const run = base_ + "/" + std::to_string(&c - cases);
        ASSERT_EQ(0, mkdir(run.c_str(), 0755));
        std::string const metrics = run + "/m.prom";
        std::vector<std::string> args = { "-s", "--mark-drops", "--metrics", metrics };
        args.insert(args.end(), c.args.begin(), c.args.end());
        Process & lurkit = start(run, args);
        // A datagram sent before the monitor has joined would not reach it, and the exact counts
        // below would be off.
        ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); })) << lurkit.errors();

        Sender sender;
        // Interleaved: group 2 has the 1st, 4th and 7th.
        for (unsigned k = 0; k < sent[0] + sent[1]; ++k) {
            // k runs from 0 to 9. Without the bound, k = 9 would also go to group 2 and make the
            // split 6 and 4; with it group 2 gets 0, 3 and 6, and group 1 the other seven.
            bool const two = k % 3 == 0 && k < 9;
            sender.send(two ? group2 : group1, two ? f2 : f1);
        }
        std::string const ext = c.json ? ".jsonl" : ".txt";
        // Each group's records as its output holds them.
        auto const held = [&](std::size_t g) -> long {
            std::string const & group = g == 0 ? group1 : group2;
            std::string const & f = g == 0 ? f1 : f2;
            if (c.toStdout) {
                std::string const out = lurkit.output();
                // Both groups' records are mixed in one stream, so its size says nothing about
                // either. In text the header line of each record is counted, newline included, so
                // that a longer port cannot match.
                return c.json ? jsonRecords(out, group)
                              : long(occurrences(out, "Group: " + label(group) + "\n"));
            }
            std::string const file = readFile(run + "/" + group + ext);
            if (c.json)
                return jsonRecords(file, group);
            // Goes by size alone: with records of r bytes, 7r gives 7, an empty file 0, and a file
            // that ends inside a record -1.
            return file.size() % record(f).size() == 0 ? long(file.size() / record(f).size()) : -1;
        };
        // The stop has to wait for this: datagrams still queued when it comes are counted as
        // unread and not as recorded.
        ASSERT_TRUE(waitFor([&] { return held(0) == sent[0] && held(1) == sent[1]; }))
            << held(0) << " " << held(1);
        EXPECT_EQ(0, lurkit.stop());
        std::string const errors = lurkit.errors();
        std::string const m = readFile(metrics);
        for (std::size_t g = 0; g < 2; ++g) {
            std::string const & group = g == 0 ? group1 : group2;
            SCOPED_TRACE(group);
            // Each count is compared with the number sent, not just with the others, so a record
            // lost before it was counted would show as well.
            EXPECT_EQ(long(sent[g]), held(g));
            EXPECT_EQ(long(sent[g]), statsRecorded(errors, group)) << errors;
            EXPECT_EQ(long(sent[g]), metricsRecorded(m, group)) << m;
            if (c.pcap) {
                EXPECT_EQ(std::size_t(sent[g]), pcapFrames(run + "/" + group + ".pcap").size());
            }
        }
        processes_.clear();
    }
}

TEST_F(CountsE2E, afterOneFileFailsEveryGroupsCountIsWhatItsFileHolds)
{
    struct Case
    {
        char const * what;
        std::vector<std::string> args;
        bool json;
    };
    Case const cases[] = {
        { "text", {}, false },
        { "json", { "--format=json" }, true },
    };
    std::string const f = frame(bytes("\x08\x00", 2) + std::string(400, 'x'));
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        std::string const run = base_ + "/" + std::to_string(&c - cases);
        ASSERT_EQ(0, mkdir(run.c_str(), 0755));
        std::string const metrics = base_ + "/" + std::to_string(&c - cases) + ".prom";
        // prlimit sets the limit and then becomes the monitor, so the pid checked below is the
        // monitor's. The limit holds for each file by itself, so group 2's can still be short of
        // it when group 1's fails.
        std::vector<std::string> args = { "/usr/bin/prlimit", "--fsize=300000", LURKIT_BINARY,
                                          "-s", "--metrics", metrics };
        args.insert(args.end(), c.args.begin(), c.args.end());
        processes_.emplace_back(new Process(args, run, run + ".limited"));
        Process & lurkit = *processes_.back();
        ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); })) << lurkit.errors();
        // Group 1 reaches the limit first; group 2 has records on their way to its file then.
        Sender sender;
        // Fifteen of every 16 datagrams go to group 1, at most 18750 against 1250. Signal 0
        // delivers nothing and just tests that the process exists, so sending ends early once the
        // monitor has gone.
        for (unsigned n = 0; n < 20000 && lurkit.running() && kill(lurkit.pid(), 0) == 0; ++n) {
            sender.send(n % 16 == 15 ? group2 : group1, f);
            if (n % 64 == 63)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(1, lurkit.wait());
        std::string const errors = lurkit.errors();
        std::string const m = readFile(metrics);
        std::string const ext = c.json ? ".jsonl" : ".txt";
        for (std::string const & group : { group1, group2 }) {
            SCOPED_TRACE(group);
            std::string const file = readFile(run + "/" + group + ext);
            long const held = c.json ? jsonRecords(file, group)
                : file.size() % record(f).size() == 0 ? long(file.size() / record(f).size()) : -1;
            // Rules out -1 as well as an empty file. All three readers return -1 on failure, so
            // without this line three failures would pass as agreement.
            EXPECT_LT(0, held);
            EXPECT_EQ(held, statsRecorded(errors, group)) << errors;
            EXPECT_EQ(held, metricsRecorded(m, group));
        }
        // lurkit refers to an element of this container, so it must not be used after this.
        processes_.clear();
    }
}

TEST_F(CountsE2E, dropsAfterTheLastDatagramAreMarkedAtTheEndInEveryFormat)
{
    struct Case
    {
        char const * what;
        std::vector<std::string> args;
        bool json;
    };
    Case const cases[] = {
        { "text", {}, false },
        { "json", { "--format=json" }, true },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        std::string const run = base_ + "/" + std::to_string(&c - cases);
        ASSERT_EQ(0, mkdir(run.c_str(), 0755));
        // A receive buffer this small cannot take 300 datagrams of 1000 bytes and more, which is
        // what makes the kernel drop some.
        std::vector<std::string> args = { "-s", "--mark-drops", "-B", "4096" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        Process & lurkit = start(run, args);
        ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); }));
        // Stopped, the monitor reads nothing: the few datagrams the buffer holds carry no
        // drop count, and every drop comes after them.
        ASSERT_EQ(0, kill(lurkit.pid(), SIGSTOP));
        Sender sender;
        for (unsigned i = 0; i < 300; ++i)
            sender.send(group1, frame(std::string(1000, 'x')));
        // Read after the last send to the group, so the number is final and can be compared with
        // what the monitor reports.
        unsigned long const dropped = socketQueue(group1).drops;
        ASSERT_GT(dropped, 0u);
        // A stopped process acts on this signal when it is continued, so the monitor wakes with
        // the stop already pending and the backlog still in its buffer.
        ASSERT_EQ(0, kill(lurkit.pid(), SIGINT));
        ASSERT_EQ(0, kill(lurkit.pid(), SIGCONT));
        EXPECT_EQ(0, lurkit.wait());
        // What the buffer still held when the stop came is read at the stop and counted
        // apart, its mark after the drops'.
        std::string const errors = lurkit.errors();
        std::string const counted = " recorded, 0 truncated, " + std::to_string(dropped)
                                    + " dropped by kernel";
        // Nothing was sent to group 2 and dropped is above zero, so the match is group 1's line.
        std::size_t const at = errors.find(counted);
        ASSERT_NE(std::string::npos, at) << errors;
        std::string const after = errors.substr(at + counted.size(), errors.find('\n', at) - at - counted.size());
        unsigned long unread = 0;
        if (!after.empty()) {
            ASSERT_EQ(1, std::sscanf(after.c_str(), ", %lu unread at stop", &unread)) << errors;
        }
        std::string records = readFile(run + "/" + group1 + (c.json ? ".jsonl" : ".txt"));
        std::string const unreadMark = "Unread at stop: " + std::to_string(unread)
                                       + (unread == 1 ? " datagram\n\n" : " datagrams\n\n");
        // The unread mark is checked and cut off, so that the drops' mark becomes the end of the
        // file for the checks below.
        if (!c.json && unread > 0) {
            ASSERT_GE(records.size(), unreadMark.size());
            ASSERT_EQ(unreadMark, records.substr(records.size() - unreadMark.size()));
            records.resize(records.size() - unreadMark.size());
        }
        if (c.json && unread > 0) {
            ASSERT_FALSE(records.empty());
            // Starts before the final newline and so finds the one ahead of the last line. In
            // "A\nB\n" that is at 1, the last line starts at 2, and resizing to 2 leaves "A\n".
            // With a single line there is none, and the start is 0.
            std::size_t const end = records.rfind('\n', records.size() - 2);
            nlohmann::json const u = nlohmann::json::parse(
                records.substr(end == std::string::npos ? 0 : end + 1), nullptr, false);
            EXPECT_EQ("unread", u.value("event", "")) << records;
            EXPECT_EQ(unread, u.value("count", 0ul));
            records.resize(end == std::string::npos ? 0 : end + 1);
        }
        if (!c.json) {
            std::string const mark = "Dropped: " + std::to_string(dropped) + " datagrams\n\n";
            ASSERT_GE(records.size(), mark.size());
            EXPECT_EQ(mark, records.substr(records.size() - mark.size()));
            continue;
        }
        ASSERT_FALSE(records.empty());
        ASSERT_EQ('\n', records.back());
        std::size_t const last = records.rfind('\n', records.size() - 2);
        nlohmann::json const j = nlohmann::json::parse(
            records.substr(last == std::string::npos ? 0 : last + 1), nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << records;
        EXPECT_EQ("dropped", j.value("event", ""));
        EXPECT_EQ(dropped, j.value("count", 0ul));
        EXPECT_EQ(group1, j.value("group", ""));
        // The time differs from run to run, so its presence is all that is checked.
        EXPECT_TRUE(j.contains("time"));
        processes_.clear();
    }
}
