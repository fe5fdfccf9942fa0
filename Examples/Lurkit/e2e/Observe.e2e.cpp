// What the monitor tells about what it saw and missed: counters and their signals, kernel
// drops and their marks, the status line, arrival times, the pcap beside the text,
// reopening on SIGHUP, the metrics file and the set-up check. The real programs in the
// private namespace; expected texts come from the frames sent.

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"
#include "Examples/Lurkit/testing/MetricsReader.hpp"

#include <atomic>
#include <cctype>
#include <ctime>
#include <pcap/pcap.h>
#include <poll.h>
#include <pty.h>
#include <regex>

using namespace lurkit::e2e;

namespace {

    // With -w each group has a capture named like its record file; these names go through path()
    // just as file1 and file2 do.
    std::string const pcap1 = group1 + ".pcap";
    std::string const pcap2 = group2 + ".pcap";

    // A frame that says which it is, so that a gap in the records shows which were lost.
    std::string numbered(unsigned n)
    {
        // The length 2 is needed because the type field holds a zero byte, at which a plain C
        // string would end. 0x0800 is the EtherType of IPv4, though the text that follows is no IP
        // packet.
        return frame(bytes("\x08\x00", 2) + "datagram " + std::to_string(n));
    }

    // The text a record file must hold when it starts empty, has no Time or Dropped lines and gets
    // these frames in this order. Tests use its size to know how long to wait and its content for
    // the final comparison.
    std::string records(std::vector<std::string> const & frames)
    {
        std::string r;
        for (auto const & f : frames)
            r += record(f);
        return r;
    }

    // The range is half open: (0, 5) gives the numbers 0 to 4, so (0, 3) followed by (3, 5)
    // continues without a gap or a repeat.
    std::vector<std::string> numberedFrames(unsigned from, unsigned to)
    {
        std::vector<std::string> f;
        for (unsigned n = from; n < to; ++n)
            f.push_back(numbered(n));
        return f;
    }

    std::size_t count(std::string const & text, std::string const & what)
    {
        std::size_t n = 0;
        // The search resumes one character after the last hit, so overlapping occurrences count
        // too. Most callers here count newlines, that is, finished lines.
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    // One group's line in the monitor's statistics. The singular is for exactly 1, so zero reads
    // "0 datagrams received". Tests join one such line per group, group1 first.
    std::string statsLine(std::string const & group, unsigned long datagrams,
                          unsigned long recorded, unsigned long truncated, unsigned long drops)
    {
        return group + ":22344: " + std::to_string(datagrams)
               + (datagrams == 1 ? " datagram received, " : " datagrams received, ")
               + std::to_string(recorded) + " recorded, " + std::to_string(truncated)
               + " truncated, " + std::to_string(drops) + " dropped by kernel\n";
    }

    // The namespace's count of UDP datagrams dropped for want of buffer space.
    unsigned long rcvbufErrors()
    {
        std::istringstream snmp(readFile("/proc/net/snmp"));
        std::string names, values;
        // The file comes in pairs of lines, names and then values, both starting with the
        // protocol's label. Reading two at a time keeps a pair together, and comparing four
        // characters with the colon tells "Udp:" from "UdpLite:".
        while (std::getline(snmp, names) && std::getline(snmp, values)) {
            if (names.compare(0, 4, "Udp:") != 0)
                continue;
            std::istringstream n(names), v(values);
            std::string name, value;
            // Both lines are walked word by word in step, so a value is found by its column's
            // name, wherever the kernel puts that column. The label itself pairs with the label.
            while (n >> name && v >> value)
                if (name == "RcvbufErrors")
                    return std::stoul(value);
        }
        ADD_FAILURE() << "no Udp RcvbufErrors in /proc/net/snmp";
        return 0;
    }

    // A captured frame, with its time already in nanoseconds.
    struct Frame
    {
        std::string bytes;
        timespec ts;
    };

    // Reads a whole capture into memory. A file that does not open fails the test and gives an
    // empty list, so a caller expecting no frames still finds out that the capture was unreadable.
    std::vector<Frame> pcapRead(std::string const & path, int * linkType = nullptr)
    {
        char err[PCAP_ERRBUF_SIZE];
        pcap_t * p = pcap_open_offline_with_tstamp_precision(path.c_str(),
                                                             PCAP_TSTAMP_PRECISION_NANO, err);
        std::vector<Frame> frames;
        if (!p) {
            ADD_FAILURE() << err;
            return frames;
        }
        if (linkType)
            *linkType = pcap_datalink(p);
        pcap_pkthdr * h;
        u_char const * data;
        // 1 means a frame was read; the end of the file and a read error both end the loop, so a
        // damaged tail shows up as missing frames. libpcap's data pointer holds only until the
        // next call, hence the copy of the bytes.
        while (pcap_next_ex(p, &h, &data) == 1) {
            EXPECT_EQ(h->caplen, h->len);
            timespec ts;
            ts.tv_sec = h->ts.tv_sec;
            // With nanosecond precision asked for at opening, libpcap puts nanoseconds into the
            // field named tv_usec, so there is no factor of 1000 here.
            ts.tv_nsec = h->ts.tv_usec;
            frames.push_back({ std::string((char const *)data, h->caplen), ts });
        }
        pcap_close(p);
        return frames;
    }

    std::vector<std::string> pcapBytes(std::string const & path)
    {
        std::vector<std::string> b;
        for (auto const & f : pcapRead(path))
            b.push_back(f.bytes);
        return b;
    }

    timespec realNow()
    {
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        return t;
    }

    // Equal times count as in order, since two datagrams may carry the same stamp.
    bool before(timespec const & a, timespec const & b)
    {
        return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
    }

    // lurkit on a pseudo-terminal: standard output and error are its slave side.
    class OnTerminal
    {
    public:
        OnTerminal(std::vector<std::string> argv, std::string const & cwd, unsigned short columns)
        {
            winsize ws = {};
            // The size is set before the program starts, so the first status line already finds
            // the width it has to fit.
            ws.ws_row = 24;
            ws.ws_col = columns;
            pid_ = forkpty(&master_, nullptr, nullptr, &ws);
            if (pid_ == 0) {
                // This branch is the child. It must not return into the test, so each failure
                // leaves by _exit, which runs none of the exit handlers inherited from the test
                // program. 127 is the shell's code for a command that could not be run.
                if (chdir(cwd.c_str()) != 0)
                    _exit(127);
                std::vector<char *> args;
                // execv wants an array of pointers ended by a null one. The pointers lead into
                // argv, the constructor's own copy, which lives until the exec replaces the
                // process. execv does not search PATH, so the first argument must be a path.
                for (auto & a : argv)
                    args.push_back(const_cast<char *>(a.c_str()));
                args.push_back(nullptr);
                execv(args[0], args.data());
                _exit(127);
            }
        }
        // Covers a test that a failed assertion ends before stop(): the child is killed and
        // reaped, and the terminal's master side is closed.
        ~OnTerminal()
        {
            if (pid_ > 0 && status_ < 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            if (master_ >= 0)
                close(master_);
        }

        pid_t pid() const { return pid_; }

        // Everything the terminal has shown so far.
        std::string const & shown()
        {
            pollfd p = { master_, POLLIN, 0 };
            char buf[4096];
            // A timeout of 0 takes what is there and returns at once, so the method can be called
            // from a waiting loop. Once the child has gone, Linux reports a hang-up or a read
            // error instead of data, and both end the loop.
            while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                ssize_t const n = read(master_, buf, sizeof buf);
                if (n <= 0)
                    break;
                shown_.append(buf, std::size_t(n));
            }
            return shown_;
        }

        // Ends the program as Ctrl-C would and returns its exit status, or 128 plus the signal's
        // number if a signal ended it: SIGTERM, 15, gives 143. If patience runs out, the child is
        // killed and the result is -1.
        int stop()
        {
            kill(pid_, SIGINT);
            int status = 0;
            auto const end = Clock::now() + patience;
            while (waitpid(pid_, &status, WNOHANG) != pid_) {
                shown();                // a full terminal buffer would hold it up
                if (Clock::now() > end) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    return status_ = -1;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // The child may have written between the last reading and its exit, for instance the
            // sequence that clears the status line, so the terminal is read once more.
            shown();
            return status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }

    private:
        int master_ = -1;
        pid_t pid_ = -1;
        int status_ = -1;
        std::string shown_;
    };

    class ObserveE2E : public LurkitE2E
    {
    protected:
        // Starts lurkit with args and waits until it is a member of both groups.
        Process & startWith(std::vector<std::string> args)
        {
            Process & p = start("", args);
            // Datagrams sent before the join would be lost and no test could tell why, so both
            // memberships are awaited first. The check is an EXPECT because gtest's ASSERT can
            // only be used in functions that return void.
            bool const ok = waitFor([&] { return joined(group1) && joined(group2); });
            EXPECT_TRUE(ok) << "lurkit did not join; stderr: " << p.errors();
            return p;
        }

        // The first socket of the system to ask for arrival times has the kernel's receive
        // clock switched on a moment later; until then datagrams are stamped when read.
        // One datagram through the monitor gives it that moment.
        void warmUp(std::string const & file)
        {
            // A number far outside those the tests use, so that this frame cannot be mistaken for
            // one of theirs. It goes to group2, so file must be that group's record file, which
            // holds this record from then on.
            std::string const f = numbered(999999);
            Sender().send(group2, f);
            EXPECT_TRUE(fileReaches(file, record(f).size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }

        void sendAll(std::string const & group, std::vector<std::string> const & frames)
        {
            Sender sender;
            for (auto const & f : frames)
                sender.send(group, f);
        }

        // Lines on stderr, once there are at least n.
        bool errorLines(Process & p, std::size_t n)
        {
            // Counting newlines leaves out a line that is still being written.
            return waitFor([&] { return count(p.errors(), "\n") >= n; });
        }
    };

}

TEST_F(ObserveE2E, statsAtExitCountWhatWasSent)
{
    Process & lurkit = startWith({ "-s" });
    std::vector<std::string> one = numberedFrames(0, 5);
    // Three bytes do not fill even the first of the two 6-byte addresses. The next frame announces
    // an 802.1Q tag with 0x8100 but carries one byte of the two that follow it.
    one.push_back(bytes("\x01\x00\x5e", 3));                            // cut short
    one.push_back(frame(bytes("\x81\x00\x60", 3)));                     // tag cut short
    std::vector<std::string> const two = numberedFrames(100, 102);
    sendAll(group1, one);
    sendAll(group2, two);
    EXPECT_TRUE(fileReaches(file1, records(one).size()));
    EXPECT_TRUE(fileReaches(file2, records(two).size()));
    EXPECT_EQ(0, lurkit.stop());
    // Group1 got 5 numbered frames and 2 short ones, so 7 received and 2 truncated. The short ones
    // are recorded all the same, so the second number is 7 as well.
    EXPECT_EQ(statsLine(group1, 7, 7, 2, 0) + statsLine(group2, 2, 2, 0, 0), lurkit.errors());
    EXPECT_EQ(records(one), readFile(path(file1)));
    EXPECT_EQ(records(two), readFile(path(file2)));
}

TEST_F(ObserveE2E, sigusr1WritesTheCountersAndTheMonitorGoesOn)
{
    Process & lurkit = startWith({});
    std::vector<std::string> const first = numberedFrames(0, 3);
    sendAll(group1, first);
    // The records are awaited before the signal; otherwise the counters might be written while
    // datagrams are still queued, and the exact numbers below would not hold.
    EXPECT_TRUE(fileReaches(file1, records(first).size()));
    ASSERT_EQ(0, kill(lurkit.pid(), SIGUSR1));
    ASSERT_TRUE(errorLines(lurkit, 2)) << lurkit.errors();
    EXPECT_EQ(statsLine(group1, 3, 3, 0, 0) + statsLine(group2, 0, 0, 0, 0), lurkit.errors());

    std::vector<std::string> const more = numberedFrames(3, 5);
    sendAll(group1, more);
    sendAll(group2, more);
    EXPECT_TRUE(fileReaches(file2, records(more).size()));
    EXPECT_TRUE(fileReaches(file1, records(first).size() + records(more).size()));
    ASSERT_EQ(0, kill(lurkit.pid(), SIGUSR1));
    // Two signals with one line per group make four lines. The counters run on and are not reset
    // by being written: group1 goes from 3 to 5.
    ASSERT_TRUE(errorLines(lurkit, 4)) << lurkit.errors();
    EXPECT_TRUE(lurkit.running() && kill(lurkit.pid(), 0) == 0);

    EXPECT_EQ(0, lurkit.stop());
    // Without -s, nothing more at exit.
    EXPECT_EQ(statsLine(group1, 3, 3, 0, 0) + statsLine(group2, 0, 0, 0, 0)
              + statsLine(group1, 5, 5, 0, 0) + statsLine(group2, 2, 2, 0, 0), lurkit.errors());
}

// Stopped, the monitor lets its small buffer overflow; the kernel's count of the loss is the
// namespace's RcvbufErrors delta. Drops after the last datagram are counted too, and the
// next datagram's record is preceded by the mark of the gap.
TEST_F(ObserveE2E, kernelDropsAreCountedAndMarkedWhereTheGapIs)
{
    Process & lurkit = startWith({ "-B", "4096", "--mark-drops", "-s" });
    std::vector<std::string> const early = numberedFrames(0, 2);
    sendAll(group1, early);
    EXPECT_TRUE(fileReaches(file1, records(early).size()));

    unsigned long const errorsBefore = rcvbufErrors();
    // A stopped process reads nothing but keeps its socket, so the 400 datagrams pile up in the
    // small buffer until the kernel has to drop some.
    ASSERT_EQ(0, kill(lurkit.pid(), SIGSTOP));
    std::vector<std::string> const burst = numberedFrames(2, 402);
    sendAll(group1, burst);
    unsigned long const dropped = rcvbufErrors() - errorsBefore;
    ASSERT_EQ(0, kill(lurkit.pid(), SIGCONT));
    // The two checks make sure that the case under test came about: some datagrams were lost and
    // some were kept. They also keep the subtraction below from reaching zero or wrapping.
    ASSERT_GT(dropped, 0u) << "the buffer did not overflow";
    ASSERT_LT(dropped, burst.size()) << "nothing of the burst was queued";

    // A full buffer turns away newcomers and keeps what is queued, so the survivors are the first
    // of the burst. If 390 of the 400 were dropped, 10 are kept, numbers 2 to 11, and the total
    // below is 2 + 10 = 12.
    std::size_t const kept = burst.size() - dropped;
    std::vector<std::string> const queued(burst.begin(), burst.begin() + long(kept));
    std::string expected = records(early) + records(queued);
    EXPECT_TRUE(fileReaches(file1, expected.size()));

    // No datagram since the drops: only a reading of the counter sees them.
    ASSERT_EQ(0, kill(lurkit.pid(), SIGUSR1));
    ASSERT_TRUE(errorLines(lurkit, 2)) << lurkit.errors();
    unsigned long const total = early.size() + kept;
    EXPECT_EQ(statsLine(group1, total, total, 0, dropped) + statsLine(group2, 0, 0, 0, 0),
              lurkit.errors());

    std::vector<std::string> const late = numberedFrames(402, 405);
    sendAll(group1, late);
    // The mark stands once, ahead of the first late record. The reading of the counter caused by
    // SIGUSR1 above must therefore not use up the mark, although it has already counted the drops.
    expected += "Dropped: " + std::to_string(dropped) + (dropped == 1 ? " datagram\n\n" : " datagrams\n\n")
                + records(late);
    EXPECT_TRUE(fileReaches(file1, expected.size()));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ(expected, readFile(path(file1)));
    EXPECT_EQ(statsLine(group1, total, total, 0, dropped) + statsLine(group2, 0, 0, 0, 0)
              + statsLine(group1, total + late.size(), total + late.size(), 0, dropped)
              + statsLine(group2, 0, 0, 0, 0), lurkit.errors());
}

TEST_F(ObserveE2E, statusWithoutATerminalIsOneLinePerInterval)
{
    Process & lurkit = startWith({ "--status=1" });
    sendAll(group1, numberedFrames(0, 4));
    // The rate and the silent time depend on the moment of the reading, so any number will do.
    // Group2 gets nothing and must stay at zero; its silent part may be absent.
    std::regex const line("233\\.251\\.240\\.1:22344: ([0-9]+) records, [0-9]+/s, 0 dropped"
                          " \\| 233\\.251\\.240\\.2:22344: 0 records, 0/s, 0 dropped(, silent [0-9]+ s)?");
    // Waiting for two lines shows that the status repeats; waiting for the text "4 records" shows
    // that it follows the counters.
    EXPECT_TRUE(waitFor([&] {
        return lurkit.errors().find("4 records") != std::string::npos && count(lurkit.errors(), "\n") >= 2;
    })) << lurkit.errors();
    EXPECT_EQ(0, lurkit.stop());
    std::istringstream lines(lurkit.errors());
    std::size_t n = 0;
    // All lines must have the full form, including any written before the datagrams arrived.
    for (std::string l; std::getline(lines, l); ++n)
        EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_GE(n, 2u);
    EXPECT_EQ(std::string::npos, lurkit.errors().find('\r'));
    EXPECT_EQ(records(numberedFrames(0, 4)), readFile(path(file1)));
}

TEST_F(ObserveE2E, statusOnATerminalIsRewrittenInPlaceAndCleared)
{
    OnTerminal lurkit({ LURKIT_BINARY, "--status" }, dir_, 60);
    ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); }));
    sendAll(group1, numberedFrames(0, 3));
    EXPECT_TRUE(waitFor([&] { return lurkit.shown().find("3 records") != std::string::npos; }))
        << lurkit.shown();
    EXPECT_EQ(0, lurkit.stop());
    std::string const shown = lurkit.shown();
    // A newline would scroll the terminal and leave old status lines behind.
    EXPECT_EQ(std::string::npos, shown.find('\n')) << shown;
    // Every showing goes back to the line's start and erases what is left of the old one;
    // cut to the 59 columns that never wrap; at the end the line is erased.
    ASSERT_GE(shown.size(), 6u);
    // These four characters are carriage return, escape, bracket and K: back to the first column,
    // then erase to the end of the line. The size check above keeps the subtraction from wrapping.
    EXPECT_EQ("\r\x1b[K", shown.substr(shown.size() - 4));
    // The text may contain neither a carriage return nor an escape, so a match cannot run over
    // into the next showing. The final erasure has no group address and does not match.
    std::regex const showing("\r(233\\.251\\.240\\.1:22344: [^\r\x1b]*)\x1b\\[K");
    std::size_t n = 0;
    // For two groups the form without a terminal takes at least 95 characters, so at 60 columns
    // the limit really has to cut. The first capture is the visible text without its control
    // characters.
    for (std::sregex_iterator i(shown.begin(), shown.end(), showing), end; i != end; ++i, ++n)
        EXPECT_GE(59u, (*i)[1].length()) << (*i)[1];
    EXPECT_GE(n, 1u) << shown;
}

TEST_F(ObserveE2E, timestampsAreTheArrivalTimesInOrder)
{
    Process & lurkit = startWith({ "-t" });
    warmUp(file2);
    std::vector<std::string> const frames = numberedFrames(0, 20);
    // Taken after the warm-up and before the first send, so that t0 and t1 enclose the arrival of
    // all 20 frames.
    timespec const t0 = realNow();
    Sender sender;
    for (auto const & f : frames) {
        sender.send(group1, f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    timespec const t1 = realNow();
    // The stamp has a fixed width, so any example gives the length: 37 bytes, which makes 740 for
    // the 20 frames.
    std::size_t const timeLine = std::string("Time: 2026-12-30T04:53:23.123456789Z\n").size();
    EXPECT_TRUE(fileReaches(file1, records(frames).size() + frames.size() * timeLine));
    EXPECT_EQ(0, lurkit.stop());

    std::string const text = readFile(path(file1));
    std::regex const stamp("Time: ([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):"
                           "([0-9]{2})\\.([0-9]{9})Z\n");
    std::string rest = text;
    std::string withoutTimes;
    timespec last = t0;
    // Takes the file apart from the front: a Time line, then the record of the frame sent, 20
    // times over. What has been checked is cut off rest, so anything extra, missing or out of
    // order stops the match.
    for (auto const & f : frames) {
        std::smatch m;
        // match_continuous ties the match to the start of rest; without it the search would skip
        // over stray text to the next stamp. m refers to characters inside rest, so all its parts
        // are read before rest is changed.
        ASSERT_TRUE(std::regex_search(rest, m, stamp, std::regex_constants::match_continuous))
            << rest.substr(0, 80);
        tm parts = {};
        parts.tm_year = std::stoi(m[1]) - 1900;
        parts.tm_mon = std::stoi(m[2]) - 1;
        parts.tm_mday = std::stoi(m[3]);
        parts.tm_hour = std::stoi(m[4]);
        parts.tm_min = std::stoi(m[5]);
        parts.tm_sec = std::stoi(m[6]);
        timespec t;
        // timegm takes the parts as UTC, as the Z says; mktime would apply the local time zone.
        // The struct counts years from 1900 and months from 0, hence the subtractions above.
        t.tv_sec = timegm(&parts);
        // The nine digits are the nanoseconds as they stand: "012345678" is read in base 10 as
        // 12345678, leading zeros and all.
        t.tv_nsec = std::stol(m[7]);
        EXPECT_TRUE(before(last, t)) << m[0];
        EXPECT_TRUE(before(t, t1)) << m[0];
        last = t;
        rest = rest.substr(std::size_t(m.length(0)));
        ASSERT_EQ(record(f), rest.substr(0, record(f).size()));
        rest = rest.substr(record(f).size());
    }
    EXPECT_EQ("", rest);
    EXPECT_EQ(record(numbered(999999)), readFile(path(file2)).substr(timeLine));
}

TEST_F(ObserveE2E, pcapHoldsEveryFrameInOrderBesideTheText)
{
    Process & lurkit = startWith({ "-w", "-t" });
    warmUp(file2);
    std::vector<std::string> frames = numberedFrames(0, 10);
    // Odd sizes for the capture: shorter than an Ethernet header, then empty, then near the
    // largest a UDP datagram can carry.
    frames.push_back(bytes("\x01\x00\x5e", 3));
    frames.push_back(std::string());
    std::string big(65000, '\0');
    // A period of 253 does not divide the usual block sizes, so a block written twice or left out
    // shows up: bytes 4096 apart differ, since 4096 leaves 48 when divided by 253.
    for (std::size_t k = 0; k < big.size(); ++k)
        big[k] = char(k % 253);
    frames.push_back(frame(bytes("\x88\xb5", 2) + big.substr(14)));
    timespec const t0 = realNow();
    sendAll(group1, frames);
    timespec const t1 = realNow();
    EXPECT_TRUE(fileReaches(file1, records(frames).size()));
    EXPECT_EQ(0, lurkit.stop());

    int linkType = -1;
    std::vector<Frame> const got = pcapRead(path(pcap1), &linkType);
    EXPECT_EQ(DLT_EN10MB, linkType);
    // Has to stop the test on a mismatch, because the loop below and got[0] further down index got
    // by the frames sent.
    ASSERT_EQ(frames.size(), got.size());
    timespec last = t0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i], got[i].bytes) << i;
        EXPECT_TRUE(before(last, got[i].ts)) << i;
        last = got[i].ts;
    }
    EXPECT_TRUE(before(last, t1));
    EXPECT_EQ(std::vector<std::string>{ numbered(999999) }, pcapBytes(path(pcap2)));
    // The pcap's times are the text's.
    char stamp[64];
    tm parts;
    gmtime_r(&got[0].ts.tv_sec, &parts);
    std::strftime(stamp, sizeof stamp, "Time: %Y-%m-%dT%H:%M:%S", &parts);
    char ns[16];
    // Nine digits with leading zeros, as in the text: 5000 nanoseconds become .000005000Z. The
    // line built here must stand at position 0 of the record file.
    std::snprintf(ns, sizeof ns, ".%09ldZ\n", long(got[0].ts.tv_nsec));
    EXPECT_EQ(0u, readFile(path(file1)).find(std::string(stamp) + ns));

    // tcpdump serves as an independent reader of the capture; where it is not installed, this part
    // is left out.
    if (std::system("command -v tcpdump >/dev/null 2>&1") == 0) {
        std::string const cmd = "tcpdump -nn -r '" + path(pcap1) + "' > '" + base_
                                + "/tcpdump.out' 2>&1";
        int const status = std::system(cmd.c_str());
        std::string const out = readFile(base_ + "/tcpdump.out");
        EXPECT_EQ(0, status) << out.substr(0, 2000);
        // One line per frame, beginning with its time, after "reading from file"; the
        // lines of a hex dump that it adds begin with a tab. The empty frame it names
        // by its header alone.
        std::istringstream lines(out);
        std::size_t n = 0;
        // Each matching line adds one, so 13 are expected: 10 numbered frames and the 3 odd ones.
        // The cast is needed because isdigit is undefined for negative characters.
        for (std::string l; std::getline(lines, l);)
            n += (!l.empty() && std::isdigit((unsigned char)l[0]))
                 || l == "[Invalid header: caplen==0, len==0]";
        EXPECT_EQ(frames.size(), n) << out.substr(0, 2000);
    }
}

// Moved away as logrotate does, then SIGHUP: while datagrams keep coming, the old files
// hold the earlier records and frames, the new ones the later, none lost, none split.
TEST_F(ObserveE2E, sighupReopensEveryFileWithNothingLostOrSplit)
{
    Process & lurkit = startWith({ "-w" });
    std::vector<std::string> const frames = numberedFrames(0, 1500);
    std::atomic<std::size_t> sent{0};
    std::thread sender([&] {
        Sender s;
        for (auto const & f : frames) {
            s.send(group1, f);
            ++sent;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    // Part of the stream is let through before each signal, so that the files are reopened in the
    // middle of traffic.
    EXPECT_TRUE(waitFor([&] { return sent > 300; }));
    ASSERT_EQ(0, kill(lurkit.pid(), SIGHUP));           // not moved: the same files go on
    EXPECT_TRUE(waitFor([&] { return sent > 600; }));
    // A rename does not disturb a file that is open: until the signal is handled, records still go
    // to the moved files. The new ones appear when the monitor reopens its paths, which the
    // access() check after the signal waits for.
    for (auto const & f : { file1, file2, pcap1, pcap2 })
        ASSERT_EQ(0, rename(path(f).c_str(), path(f + ".1").c_str())) << f;
    ASSERT_EQ(0, kill(lurkit.pid(), SIGHUP));
    EXPECT_TRUE(waitFor([&] { return access(path(file1).c_str(), F_OK) == 0; }));
    sender.join();
    std::string const all = records(frames);
    // Where the stream was cut is not known, so the sizes of the two files are added and compared
    // with the whole.
    EXPECT_TRUE(waitFor([&] {
        return readFile(path(file1 + ".1")).size() + readFile(path(file1)).size() >= all.size();
    }));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ("", lurkit.errors());

    std::string const old = readFile(path(file1 + ".1"));
    std::string const now = readFile(path(file1));
    EXPECT_EQ(all, old + now);
    std::size_t boundary = 0, k = 0;
    // Adds up whole records until the old file's size is reached. With records of 80 bytes, an old
    // file of 160 gives 160 and k = 2, while one of 200 gives 240 and is reported as split.
    while (boundary < old.size() && k < frames.size())
        boundary += record(frames[k++]).size();
    EXPECT_EQ(boundary, old.size()) << "a record split across the files";
    // Both files must hold something, otherwise the second signal did not divide the stream and
    // the test showed nothing.
    EXPECT_GT(k, 0u);
    EXPECT_LT(k, frames.size());

    std::vector<std::string> oldFrames = pcapBytes(path(pcap1 + ".1"));
    std::vector<std::string> const newFrames = pcapBytes(path(pcap1));
    // The capture must change files at the same frame as the text, so the k found above is its
    // expected length too.
    EXPECT_EQ(k, oldFrames.size());
    oldFrames.insert(oldFrames.end(), newFrames.begin(), newFrames.end());
    EXPECT_EQ(frames, oldFrames);
    EXPECT_EQ("", readFile(path(file2)));
    // An empty list alone would not be enough: pcapRead also fails the test if the reopened
    // capture has no readable header.
    EXPECT_TRUE(pcapBytes(path(pcap2)).empty());
}

TEST_F(ObserveE2E, metricsFileEveryIntervalAndAtExit)
{
    std::string const metrics = base_ + "/lurkit.prom";
    Process & lurkit = startWith({ "--metrics", metrics, "--metrics-interval", "1" });
    std::vector<std::string> one = numberedFrames(0, 6);
    one.push_back(bytes("\x01\x00\x5e", 3));
    sendAll(group1, one);
    sendAll(group2, numberedFrames(0, 2));
    std::string const g1 = "{group=\"" + group1 + "\",port=\"22344\",monitor=\"lurkit\"}";
    std::string const g2 = "{group=\"" + group2 + "\",port=\"22344\",monitor=\"lurkit\"}";
    // The numbers have to appear while the monitor runs, which proves the writing at intervals.
    // The file may not exist yet, so the series are looked up with find.
    EXPECT_TRUE(waitFor([&] {
        auto const e = lurkit::test::parse(readFile(metrics));
        auto i = e.samples.find("lurkit_datagrams_total" + g1);
        auto j = e.samples.find("lurkit_datagrams_total" + g2);
        return i != e.samples.end() && i->second == 7 && j != e.samples.end() && j->second == 2;
    })) << readFile(metrics);
    auto running = lurkit::test::parse(readFile(metrics));
    EXPECT_EQ(1, running.samples["lurkit_up{monitor=\"lurkit\"}"]);
    EXPECT_EQ(0, lurkit.stop());

    std::string const text = readFile(metrics);
    auto const e = lurkit::test::parse(text);
    EXPECT_TRUE(e.errors.empty()) << testing::PrintToString(e.errors);
    EXPECT_EQ("", lurkit::test::promtoolComplaint(metrics, base_ + "/lint"));
    // The byte counter is compared with the sizes of the datagrams as sent, not with the length of
    // the text recorded for them.
    std::size_t bytes1 = 0;
    for (auto const & f : one)
        bytes1 += f.size();
    std::size_t const bytes2 = numbered(0).size() + numbered(1).size();
    std::map<std::string, double> const expected = {
        { "lurkit_datagrams_total" + g1, 7 }, { "lurkit_datagrams_total" + g2, 2 },
        { "lurkit_records_total" + g1, 7 }, { "lurkit_records_total" + g2, 2 },
        { "lurkit_truncated_total" + g1, 1 }, { "lurkit_truncated_total" + g2, 0 },
        { "lurkit_kernel_drops_total" + g1, 0 }, { "lurkit_kernel_drops_total" + g2, 0 },
        { "lurkit_bytes_total" + g1, double(bytes1) }, { "lurkit_bytes_total" + g2, double(bytes2) },
        { "lurkit_up{monitor=\"lurkit\"}", 0 },
    };
    std::map<std::string, double> counters;     // the series above; the others have tests of their own
    for (auto const & s : e.samples)
        if (std::regex_match(s.first, std::regex("lurkit_(datagrams|records|truncated|kernel_drops|bytes)_total\\{.*|lurkit_up\\{.*")))
            counters.insert(s);
    // Comparing whole maps finds a surplus series, such as one for a third group, as well as a
    // missing or wrong one. lurkit_up was 1 during the run and has to be 0 after the stop.
    EXPECT_EQ(expected, counters) << text;
    EXPECT_NE(0, access((metrics + ".tmp").c_str(), F_OK));
    EXPECT_EQ("", lurkit.errors());
}

TEST_F(ObserveE2E, checkFindsStrictReversePathFilteringWithoutJoining)
{
    std::string const rpFilter = "/proc/sys/net/ipv4/conf/lo/rp_filter";
    std::string const saved = readFile(rpFilter);
    // If the check opened the record files as a normal run does, this text would be gone at the
    // end.
    writeFile(path(file1), "old records\n");

    Process & sound = start("", { "--check" });
    EXPECT_EQ(0, sound.wait()) << sound.output() << sound.errors();
    EXPECT_NE(std::string::npos, sound.output().find(group1 + ":22344: joined on lo (the route's)\n"))
        << sound.output();
    EXPECT_NE(std::string::npos, sound.output().find("\nno problem found\n")) << sound.output();
    EXPECT_EQ("", sound.errors());

    writeFile(rpFilter, "1\n");
    Process & strict = start("", { "--check" });
    int const status = strict.wait();
    // Put back before any result is checked, so that a failed expectation cannot leave strict
    // filtering on for whatever uses this loopback interface next.
    writeFile(rpFilter, saved);
    ASSERT_EQ(saved, readFile(rpFilter));
    EXPECT_EQ(1, status) << strict.output() << strict.errors();
    EXPECT_NE(std::string::npos, strict.output().find(
        "problem: lo filters by reverse path strictly (rp_filter 1): datagrams from a sender "
        "that this host does not route back through lo are dropped before any socket sees "
        "them. Fix: sysctl -w net.ipv4.conf.lo.rp_filter=2\n")) << strict.output();
    EXPECT_NE(std::string::npos, strict.output().find("\n1 problem found\n")) << strict.output();

    // Nothing was opened or joined.
    EXPECT_EQ("old records\n", readFile(path(file1)));
    EXPECT_NE(0, access(path(file2).c_str(), F_OK));
    EXPECT_FALSE(joined(group1) || joined(group2));
}

// Something other than a regular file at a pcap path is refused before any file, record
// or pcap, is emptied, and nothing is opened through it.
TEST_F(ObserveE2E, whatIsNoRegularFileAtAPcapPathIsRefusedAndEveryFileLeftAsItWas)
{
    struct Case
    {
        char const * what;
        std::function<void (std::string const &)> make;
        std::string error;
    };
    std::string const target = base_ + "/target";
    // Number and text are those of errno. Opening a directory for writing gives 21, a final
    // symbolic link under O_NOFOLLOW 40, and a non-blocking open for writing of a FIFO without a
    // reader 6. A hard link opens like any other file, so 31 takes a look at the link count.
    Case const cases[] = {
        { "directory", [](std::string const & p) { ASSERT_EQ(0, mkdir(p.c_str(), 0755)); },
          "(21) Is a directory" },
        { "symbolic link", [&](std::string const & p) {
              ASSERT_EQ(0, symlink(target.c_str(), p.c_str())); },
          "(40) Too many levels of symbolic links" },
        { "FIFO", [](std::string const & p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0644)); },
          "(6) No such device or address" },
        { "hard link", [&](std::string const & p) { ASSERT_EQ(0, link(target.c_str(), p.c_str())); },
          "(31) Too many links" },
    };
    for (Case const & c : cases) {
        // Written anew for each case, so that damage done in one does not carry over into the
        // next.
        writeFile(path(file1), "old records\n");
        writeFile(path(file2), "older records\n");
        writeFile(path(pcap1), "not even a capture\n");
        writeFile(target, "the link's target\n");
        // Only the second group's capture is in the way; the other three paths are good, and they
        // are the ones that would be emptied if files were opened one by one without a check of
        // all first.
        c.make(path(pcap2));
        Process & lurkit = start("", { "-w" });
        EXPECT_EQ(1, lurkit.wait()) << c.what;
        EXPECT_EQ("lurkit: " + pcap2 + ": " + c.error + "\n", lurkit.errors())
            << c.what;
        EXPECT_EQ("old records\n", readFile(path(file1))) << c.what;
        EXPECT_EQ("older records\n", readFile(path(file2))) << c.what;
        EXPECT_EQ("not even a capture\n", readFile(path(pcap1))) << c.what;
        // For both kinds of link this is where a write through pcap2 would land.
        EXPECT_EQ("the link's target\n", readFile(target)) << c.what;
        // Clears the path for the next case, whatever kind of thing stands there; rm takes away a
        // link without touching its target.
        EXPECT_EQ(0, std::system(("rm -rf '" + path(pcap2) + "'").c_str()));
    }
}

// A run that an error ends still tells what it saw: the counters with -s, and the metrics
// file says the monitor is down.
TEST_F(ObserveE2E, aFatalErrorStillWritesTheCountersAndTheMetrics)
{
    std::string const metrics = base_ + "/lurkit.prom";
    // prlimit sets the limit and then becomes lurkit by exec, so the process watched and waited
    // for is the monitor itself. The limit holds for each file, not for their sum.
    processes_.emplace_back(new Process({ "/usr/bin/prlimit", "--fsize=20000", LURKIT_BINARY,
                                          "-s", "--metrics", metrics },
                                        dir_, base_ + "/limited"));
    Process & lurkit = *processes_.back();
    ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); })) << lurkit.errors();
    Sender sender;
    // 20 000 bytes take about 60 records; the rest finds the monitor gone.
    for (unsigned n = 0; n < 1000; ++n) {
        sender.send(group1, numbered(n));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Beyond the limit the kernel sends SIGXFSZ, which kills by default. Exit status 1 and the
    // message with (27) show that the failed write was handled as an error instead.
    EXPECT_EQ(1, lurkit.wait());
    // The counters come before the error message. Their values are left open, because how many
    // datagrams fit and how many were read by then varies from run to run.
    std::regex const expected(
        "233\\.251\\.240\\.1:22344: [0-9]+ datagrams received, [0-9]+ recorded, 0 truncated, "
        "0 dropped by kernel\n"
        "233\\.251\\.240\\.2:22344: 0 datagrams received, 0 recorded, 0 truncated, "
        "0 dropped by kernel\n"
        "lurkit: 233\\.251\\.240\\.1\\.txt: \\(27\\) File too large\n");
    EXPECT_TRUE(std::regex_match(lurkit.errors(), expected)) << lurkit.errors();
    auto const e = lurkit::test::parse(readFile(metrics));
    EXPECT_TRUE(e.errors.empty()) << testing::PrintToString(e.errors);
    // at() throws if the series is missing, where the index operator would supply a 0 and let this
    // pass.
    EXPECT_EQ(0, e.samples.at("lurkit_up{monitor=\"lurkit\"}"));
    EXPECT_LT(0, e.samples.at("lurkit_datagrams_total{group=\"" + group1 + "\",port=\"22344\",monitor=\"lurkit\"}"));
}
