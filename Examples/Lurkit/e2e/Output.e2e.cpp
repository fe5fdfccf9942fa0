// Where the records go besides their files, and runs that end by themselves: standard
// output (a reader that goes away ends the run), each record written at once, no record
// files at all, -c and --duration. The real programs in the private namespace.

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"
#include "Examples/Lurkit/testing/MetricsReader.hpp"

#include <dirent.h>
#include <regex>

using namespace lurkit::e2e;

namespace {

    std::string const pcap1 = group1 + ".pcap";
    std::string const pcap2 = group2 + ".pcap";

    std::string label(std::string const & group)
    {
        return group + ":22344";
    }

    // A frame with a 32-bit big-endian sequence number right after the Ethernet header,
    // where --seq=14 reads it.
    std::string sequenced(std::uint32_t n, std::string const & text)
    {
        char const seq[4] = { char(n >> 24), char(n >> 16), char(n >> 8), char(n) };
        return frame(bytes("\x08\x00", 2) + std::string(seq, 4) + text);
    }

    std::string records(std::vector<std::string> const & frames)
    {
        std::string r;
        for (auto const & f : frames)
            r += record(f);
        return r;
    }

    // One group's line of -s; missing < 0: without --seq.
    std::string statsLine(std::string const & group, std::uint64_t datagrams,
                          std::uint64_t recorded, std::uint64_t truncated,
                          std::uint64_t drops = 0, long missing = -1)
    {
        std::string line = label(group) + ": " + std::to_string(datagrams)
                         + (datagrams == 1 ? " datagram received, " : " datagrams received, ")
                         + std::to_string(recorded) + " recorded, " + std::to_string(truncated)
                         + " truncated, " + std::to_string(drops) + " dropped by kernel";
        if (missing >= 0)
            line += ", " + std::to_string(missing) + " missing, 0 duplicate, 0 out of order";
        return line + "\n";
    }

    // The datagrams a group's line of -s says it received; -1 when there is no such line.
    long received(std::string const & errors, std::string const & group)
    {
        std::smatch m;
        std::regex const line("(^|\n)" + std::regex_replace(label(group), std::regex("\\."), "\\.")
                              + ": ([0-9]+) datagrams? received");
        return std::regex_search(errors, m, line) ? std::stol(m[2]) : -1;
    }

    // The names in a directory, without "." and "..".
    std::vector<std::string> filesIn(std::string const & dir)
    {
        std::vector<std::string> names;
        if (DIR * d = opendir(dir.c_str())) {
            while (dirent const * e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // How many of frames the records hold from the first on, when they hold exactly
    // those records; -1 when they are not such a beginning.
    long recordsFromStart(std::string const & held, std::vector<std::string> const & frames)
    {
        std::string prefix;
        for (std::size_t n = 0; n <= frames.size(); ++n) {
            if (prefix == held)
                return long(n);
            if (n < frames.size())
                prefix += record(frames[n]);
        }
        return -1;
    }

    // The reading end of the FIFO a monitor's standard output goes to: a pipe whose
    // reader the test may close while the monitor writes.
    class PipeReader
    {
    public:
        explicit PipeReader(std::string const & fifo)
        {
            EXPECT_EQ(0, mkfifo(fifo.c_str(), 0600)) << std::strerror(errno);
            fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            EXPECT_LE(0, fd_) << std::strerror(errno);
        }
        ~PipeReader() { close(); }

        // Waits until n bytes have come in all.
        bool reaches(std::size_t n)
        {
            return waitFor([&] {
                char buf[4096];
                ssize_t r;
                while ((r = ::read(fd_, buf, sizeof buf)) > 0)
                    got_.append(buf, std::size_t(r));
                return got_.size() >= n;
            });
        }

        std::string const & got() const { return got_; }

        void close()
        {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = -1;
        }

    private:
        int fd_ = -1;
        std::string got_;
    };

    class OutputE2E : public LurkitE2E
    {
    protected:
        // Starts lurkit with its standard output into a pipe that reader() reads, and
        // waits until it is a member of groups.
        Process & startPiped(std::vector<std::string> args, std::vector<std::string> const & groups)
        {
            std::string const name = base_ + "/piped" + std::to_string(pipes_++);
            reader_ = std::make_unique<PipeReader>(name + ".out");
            args.insert(args.begin(), LURKIT_BINARY);
            processes_.emplace_back(new Process(args, dir_, name));
            Process & p = *processes_.back();
            bool const ok = waitFor([&] {
                return std::all_of(groups.begin(), groups.end(), joined);
            });
            EXPECT_TRUE(ok) << "lurkit did not join; stderr: " << p.errors();
            return p;
        }

        PipeReader & reader() { return *reader_; }

        std::unique_ptr<PipeReader> reader_;
        int pipes_ = 0;
    };

}

TEST_F(OutputE2E, formatNoneWritesNoRecordFileButCountsAndCapturesEveryFrame)
{
    std::string const metrics = base_ + "/lurkit.prom";
    Process & lurkit = start("", { "--format=none", "-s", "-w", "--metrics", metrics });
    ASSERT_TRUE(waitFor([] { return joined(group1) && joined(group2); })) << lurkit.errors();
    std::vector<std::string> one;
    for (unsigned n = 0; n < 5; ++n)
        one.push_back(frame(bytes("\x08\x00", 2) + "one " + std::to_string(n)));
    one.push_back(bytes("\x01\x00\x5e", 3));                            // cut short
    std::vector<std::string> const two = { frame(bytes("\x08\x00", 2) + "two") };
    Sender sender;
    for (auto const & f : one)
        sender.send(group1, f);
    for (auto const & f : two)
        sender.send(group2, f);
    EXPECT_TRUE(waitFor([&] {
        return pcapFrames(path(pcap1)).size() == one.size()
            && pcapFrames(path(pcap2)).size() == two.size();
    }));
    EXPECT_EQ(0, lurkit.stop());

    EXPECT_EQ((std::vector<std::string>{ pcap1, pcap2 }), filesIn(dir_));
    EXPECT_EQ(one, pcapFrames(path(pcap1)));
    EXPECT_EQ(two, pcapFrames(path(pcap2)));
    // "recorded" counts what reached a record file: nothing here.
    EXPECT_EQ(statsLine(group1, one.size(), 0, 1) + statsLine(group2, two.size(), 0, 0),
              lurkit.errors());
    auto const e = lurkit::test::parse(readFile(metrics));
    // Every series carries the metrics file's name as its monitor.
    std::string const g1 = "{group=\"" + group1 + "\",port=\"22344\",monitor=\"lurkit\"}";
    EXPECT_EQ(double(one.size()), e.samples.at("lurkit_datagrams_total" + g1));
    EXPECT_EQ(0, e.samples.at("lurkit_records_total" + g1));
    EXPECT_EQ(0, e.samples.at("lurkit_up{monitor=\"lurkit\"}"));
}

// Without -l every record taken in one turn goes out in one write once the flush timer
// fires; with -l each goes out by itself, to standard output or to its file alike.
TEST_F(OutputE2E, lineBufferedWritesEachRecordByItself)
{
    struct Case
    {
        char const * what;
        std::vector<std::string> args;
        bool toStdout;
        bool perRecord;
    };
    Case const cases[] = {
        { "-l to standard output", { "--stdout", "-l", group1 }, true, true },
        { "-l to the file", { "-l", group1 }, false, true },
        { "standard output in batches", { "--stdout", group1 }, true, false },
    };
    std::vector<std::string> frames;
    for (unsigned n = 0; n < 20; ++n)
        frames.push_back(frame(bytes("\x08\x00", 2) + "line " + std::to_string(n)));
    std::string const expected = records(frames);
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        Process & lurkit = startPiped(c.args, { group1 });
        // Stopped while they are sent, so that it takes them all in one turn.
        ASSERT_EQ(0, kill(lurkit.pid(), SIGSTOP));
        int status = 0;
        ASSERT_EQ(lurkit.pid(), waitpid(lurkit.pid(), &status, WUNTRACED));
        ASSERT_TRUE(WIFSTOPPED(status));
        Writes const before = writes(lurkit.pid());
        ASSERT_GE(before.calls, 0);
        Sender sender;
        for (auto const & f : frames)
            sender.send(group1, f);
        ASSERT_EQ(0, kill(lurkit.pid(), SIGCONT));
        if (c.toStdout)
            EXPECT_TRUE(reader().reaches(expected.size()));
        else
            EXPECT_TRUE(fileReaches(file1, expected.size()));
        Writes const after = writes(lurkit.pid());
        // A sanitizer build's runtime writes too: 16-byte probes of its own, on a pipe.
        long const other = (after.bytes - before.bytes - long(expected.size()) + 15) / 16;
        EXPECT_EQ(c.perRecord ? long(frames.size()) : 1, after.calls - before.calls - other);
        EXPECT_EQ(0, lurkit.stop());
        EXPECT_EQ(expected, c.toStdout ? reader().got() : readFile(path(file1)));
        EXPECT_EQ("", lurkit.errors());
        processes_.clear();
        EXPECT_EQ(0, std::system(("rm -f '" + dir_ + "'/*").c_str()));
    }
}

TEST_F(OutputE2E, countAndDurationEndTheRunAsAStopSignalDoes)
{
    struct Case
    {
        char const * what;
        std::vector<std::string> args;
        unsigned perGroup;              // datagrams sent to each group
        long total;                     // records of both groups at the end; -1: what came in time
        Clock::duration atLeast;        // how long the run lasts at least
    };
    Case const cases[] = {
        { "-c 5 of 8", { "-c", "5" }, 4, 5, Clock::duration(0) },
        { "-c 1 of 4", { "--count=1", "--duration", "60" }, 2, 1, Clock::duration(0) },
        { "--duration 0.5", { "--duration", "0.5" }, 2, -1, std::chrono::milliseconds(500) },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        std::string const metrics = base_ + "/" + std::to_string(&c - cases) + ".prom";
        std::vector<std::string> args = { "-s", "--metrics", metrics };
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto const started = Clock::now();
        Process & lurkit = start("", args);
        ASSERT_TRUE(waitFor([] { return joined(group1) && joined(group2); })) << lurkit.errors();
        std::vector<std::string> one, two;
        Sender sender;
        for (unsigned n = 0; n < c.perGroup; ++n) {
            one.push_back(frame(bytes("\x08\x00", 2) + "one " + std::to_string(n)));
            two.push_back(frame(bytes("\x08\x00", 2) + "two " + std::to_string(n)));
            sender.send(group1, one.back());
            sender.send(group2, two.back());
        }
        // Ends by itself.
        EXPECT_EQ(0, lurkit.wait());
        EXPECT_GE(Clock::now() - started, c.atLeast);
        EXPECT_FALSE(joined(group1) || joined(group2));

        // Whole records, the first of each group's datagrams, as many as counted.
        long const n1 = recordsFromStart(readFile(path(file1)), one);
        long const n2 = recordsFromStart(readFile(path(file2)), two);
        ASSERT_GE(n1, 0);
        ASSERT_GE(n2, 0);
        if (c.total >= 0) {
            EXPECT_EQ(c.total, n1 + n2);
        }
        EXPECT_EQ(statsLine(group1, n1, n1, 0) + statsLine(group2, n2, n2, 0), lurkit.errors());
        auto const e = lurkit::test::parse(readFile(metrics));
        std::string const monitor = "monitor=\"" + std::to_string(&c - cases) + "\"";
        EXPECT_EQ(double(n1), e.samples.at("lurkit_datagrams_total{group=\"" + group1
                                           + "\",port=\"22344\"," + monitor + "}"));
        EXPECT_EQ(double(n2), e.samples.at("lurkit_records_total{group=\"" + group2
                                           + "\",port=\"22344\"," + monitor + "}"));
        EXPECT_EQ(0, e.samples.at("lurkit_up{" + monitor + "}"));
        processes_.clear();
    }
}

// Several groups share standard output: each record and each mark is headed by its group.
// A reader that goes away ends the run as a stop signal does, with the counters of what
// reached it.
TEST_F(OutputE2E, standardOutputUntilItsReaderGoesAway)
{
    struct Case
    {
        char const * what;
        std::vector<std::string> args;
        std::vector<std::string> groups;
        bool headed;
    };
    std::vector<std::string> const seqGaps = { "-s", "--stdout", "--seq=14", "--mark-gaps" };
    Case const cases[] = {
        { "one group", { group1 }, { group1 }, false },
        { "two groups", {}, { group1, group2 }, true },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = seqGaps;
        args.insert(args.end(), c.args.begin(), c.args.end());
        Process & lurkit = startPiped(args, c.groups);
        Sender sender;
        std::string expected;
        // Number 2 is never sent: a mark before 3.
        for (std::uint32_t n : { 0u, 1u, 3u }) {
            for (std::string const & g : c.groups) {
                std::string const head = c.headed ? "Group: " + label(g) + "\n" : "";
                std::string const f = sequenced(n, "to " + g);
                sender.send(g, f);
                if (n == 3)
                    expected += head + "Missing: 1 datagram (sequence 2 to 2)\n\n";
                expected += head + record(f);
                // One at a time, so that the groups' records come in this order.
                ASSERT_TRUE(reader().reaches(expected.size())) << reader().got();
            }
        }
        EXPECT_EQ(expected, reader().got());

        reader().close();
        for (std::uint32_t n = 4; n < 9; ++n)
            sender.send(group1, sequenced(n, "after the reader"));
        EXPECT_EQ(0, lurkit.wait());
        // Every group's three records reached the reader; at least the first datagram
        // after it went away was taken.
        std::string const err = lurkit.errors();
        long const taken = received(err, group1);
        EXPECT_GE(taken, 4);
        EXPECT_LE(taken, 8);
        std::string lines = statsLine(group1, std::uint64_t(taken), 3, 0, 0, 1);
        if (c.groups.size() > 1)
            lines += statsLine(group2, 3, 3, 0, 0, 1);
        EXPECT_EQ(lines, err);
        EXPECT_EQ(std::vector<std::string>(), filesIn(dir_));
        processes_.clear();
    }
}

// The reader may go away while nothing is written: the drops after the last datagram, marked
// at the end, are then the first write to fail, and the run still ends as a stop does.
TEST_F(OutputE2E, aReaderGoneBeforeTheLastDropMarkEndsTheRunAsAStopDoes)
{
    Process & lurkit = startPiped({ "--stdout", "-l", "--mark-drops", "-B", "4096", "-s", group1 },
                                  { group1 });
    ASSERT_EQ(0, kill(lurkit.pid(), SIGSTOP));
    int status = 0;
    ASSERT_EQ(lurkit.pid(), waitpid(lurkit.pid(), &status, WUNTRACED));
    std::vector<std::string> frames;
    Sender sender;
    for (unsigned n = 0; n < 400; ++n) {
        frames.push_back(frame(bytes("\x08\x00", 2) + "burst " + std::to_string(n)));
        sender.send(group1, frames.back());
    }
    ASSERT_EQ(0, kill(lurkit.pid(), SIGCONT));
    ASSERT_TRUE(waitFor([] { return socketQueue(group1).queued == 0; }));
    unsigned long const dropped = socketQueue(group1).drops;
    ASSERT_GT(dropped, 0u) << "the buffer did not overflow";
    ASSERT_LT(dropped, frames.size()) << "nothing was queued";
    std::vector<std::string> const kept(frames.begin(), frames.end() - long(dropped));
    EXPECT_TRUE(reader().reaches(records(kept).size()));
    EXPECT_EQ(records(kept), reader().got());

    reader().close();
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ(statsLine(group1, kept.size(), kept.size(), 0, dropped), lurkit.errors());
}

// A reader of standard output that stops reading holds back only its own records: the
// pcap files get every frame, the stop comes when asked, and once it reads again the
// stream goes on with a mark that counts what it missed, every record in it whole.
TEST_F(OutputE2E, aReaderThatStopsReadingHoldsBackNothingElse)
{
    struct Case
    {
        char const * what;
        std::vector<std::string> args;
        std::string mark;               // how a mark of the unwritten records begins
        bool readsAgain;                // else the run is stopped while nobody reads
    };
    Case const cases[] = {
        { "text", {}, "Unwritten: ", true },
        { "JSON", { "--format=json" }, "{\"event\":\"unwritten\",\"count\":", true },
        { "text, stopped while nobody reads", {}, "Unwritten: ", false },
    };
    unsigned const stalled = 6000, after = 100;
    std::vector<std::string> frames;
    for (unsigned n = 0; n < stalled + after; ++n)
        frames.push_back(frame(bytes("\x08\x00", 2) + "frame " + std::to_string(n) + " "
                               + std::string(150, 'x')));
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = { "-s", "--stdout", "-w", group1 };
        args.insert(args.end(), c.args.begin(), c.args.end());
        Process & lurkit = startPiped(args, { group1 });
        Sender sender;
        // In steps the socket's buffer holds: no datagram is lost to the kernel.
        for (unsigned n = 0; n < stalled; n += 200) {
            for (unsigned k = n; k < n + 200; ++k)
                sender.send(group1, frames[k]);
            ASSERT_TRUE(waitFor([&] { return pcapFrames(path(pcap1)).size() == n + 200; }))
                << pcapFrames(path(pcap1)).size() << " frames; " << lurkit.errors();
        }
        if (!c.readsAgain) {
            // The stop comes all the same; what the reader gets is whole records.
            EXPECT_EQ(0, lurkit.stop(SIGTERM));
            reader().reaches(0);
            std::string const got = reader().got();
            std::size_t const whole = got.rfind("\n\n\n");
            ASSERT_NE(std::string::npos, whole);
            EXPECT_EQ(got.size(), whole + 3);
            std::uint64_t records = 0;
            for (std::size_t at = 0; (at = got.find("Ethernet II (DIX): ", at)) != std::string::npos; ++at)
                ++records;
            EXPECT_LT(records, stalled);
            EXPECT_EQ(statsLine(group1, stalled, records, 0), lurkit.errors());
            ASSERT_EQ(0, std::system(("rm -f '" + dir_ + "'/*").c_str()));
            processes_.clear();
            continue;
        }
        // It reads again, and the next records come after a mark.
        ASSERT_TRUE(reader().reaches(1));
        for (unsigned k = stalled; k < stalled + after; ++k)
            sender.send(group1, frames[k]);
        // The last frame's record, as either format holds it.
        std::string last = record(frames.back());
        if (!c.args.empty()) {
            last.clear();
            for (unsigned char b : frames.back()) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", b);
                last += hex;
            }
            last = "\"hex\":\"" + last + "\"";
        }
        EXPECT_TRUE(waitFor([&] {
            reader().reaches(0);
            return reader().got().find(last) != std::string::npos;
        })) << lurkit.errors();
        EXPECT_EQ(0, lurkit.stop(SIGTERM));
        reader().reaches(0);
        std::string const got = reader().got();
        // The stream: records and marks, each whole; what it holds and what the marks
        // count are every datagram.
        std::uint64_t records = 0, unwritten = 0, marks = 0;
        std::size_t at = 0;
        while (at < got.size()) {
            if (got.compare(at, c.mark.size(), c.mark) == 0) {
                ++marks;
                unwritten += std::stoull(got.substr(at + c.mark.size()));
                at = got.find(c.args.empty() ? "\n\n" : "\n", at) + (c.args.empty() ? 2 : 1);
                continue;
            }
            std::size_t const end = c.args.empty() ? got.find("\n\n\n", at) : got.find('\n', at);
            ASSERT_NE(std::string::npos, end) << "a record cut short at " << at;
            ASSERT_TRUE(c.args.empty() ? got.compare(at, 19, "Ethernet II (DIX): ") == 0
                                       : got.compare(at, 2, "{\"") == 0)
                << got.substr(at, 80);
            ++records;
            at = end + (c.args.empty() ? 3 : 1);
        }
        EXPECT_LE(1u, marks);
        EXPECT_LT(0u, unwritten);
        EXPECT_EQ(frames.size(), records + unwritten);
        EXPECT_EQ(frames.size(), pcapFrames(path(pcap1)).size());
        EXPECT_EQ(statsLine(group1, frames.size(), records, 0), lurkit.errors());
        ASSERT_EQ(0, std::system(("rm -f '" + dir_ + "'/*").c_str()));
        processes_.clear();
    }
}

// Several groups on a standard output whose reader stops reading, then reads again: each
// group's "recorded" is the records of its own that reached the reader, no more, and
// what the marks count makes up the rest.
TEST_F(OutputE2E, aStalledReaderOfASharedStdoutCountsEachGroupsRecordsThatReachedIt)
{
    std::string const groups[] = { group1, group2 };
    unsigned const stalled = 3000, after = 20;      // per group, after: at most
    std::vector<std::string> frames[2];
    for (unsigned g = 0; g < 2; ++g)
        for (unsigned n = 0; n < stalled + after; ++n)
            frames[g].push_back(frame(bytes("\x08\x00", 2) + "group " + std::to_string(g) + " frame "
                                      + std::to_string(n) + " " + std::string(150, 'x')));
    Process & lurkit = startPiped({ "-s", "--stdout", "-w", group1, group2 }, { group1, group2 });
    Sender sender;
    // In steps the sockets' buffers hold: no datagram is lost to the kernel.
    for (unsigned n = 0; n < stalled; n += 100) {
        for (unsigned k = n; k < n + 100; ++k)
            for (unsigned g = 0; g < 2; ++g)
                sender.send(groups[g], frames[g][k]);
        ASSERT_TRUE(waitFor([&] {
            return pcapFrames(path(pcap1)).size() == n + 100 && pcapFrames(path(pcap2)).size() == n + 100;
        })) << lurkit.errors();
    }
    // It reads again; the frames that come while it has yet to catch up are dropped too,
    // so a frame of each group at a time until they come through.
    ASSERT_TRUE(reader().reaches(1));
    unsigned sent = stalled;
    bool through = false;
    while (!through && sent < stalled + after) {
        for (unsigned g = 0; g < 2; ++g)
            sender.send(groups[g], frames[g][sent]);
        ++sent;
        through = waitFor([&] {
            reader().reaches(0);
            return reader().got().find(record(frames[0][sent - 1])) != std::string::npos
                && reader().got().find(record(frames[1][sent - 1])) != std::string::npos;
        }, std::chrono::seconds(3));
    }
    ASSERT_TRUE(through) << lurkit.errors();
    EXPECT_EQ(0, lurkit.stop(SIGTERM));
    reader().reaches(0);
    std::string const got = reader().got();
    // Marks and each group's headed records, every one whole.
    std::string const mark = "Unwritten: ";
    std::uint64_t records[2] = { 0, 0 }, unwritten = 0;
    for (std::size_t at = 0; at < got.size();) {
        if (got.compare(at, mark.size(), mark) == 0) {
            unwritten += std::stoull(got.substr(at + mark.size()));
            at = got.find("\n\n", at) + 2;
            continue;
        }
        unsigned g = 0;
        while (g < 2 && got.compare(at, 7 + label(groups[g]).size() + 1,
                                    "Group: " + label(groups[g]) + "\n") != 0)
            ++g;
        ASSERT_LT(g, 2u) << got.substr(at, 80);
        std::size_t const end = got.find("\n\n\n", at);
        ASSERT_NE(std::string::npos, end) << "a record cut short at " << at;
        ++records[g];
        at = end + 3;
    }
    std::uint64_t const each = sent;
    EXPECT_LT(0u, unwritten);
    EXPECT_EQ(2 * each, records[0] + records[1] + unwritten);
    EXPECT_EQ(statsLine(group1, each, records[0], 0) + statsLine(group2, each, records[1], 0),
              lurkit.errors());
}
