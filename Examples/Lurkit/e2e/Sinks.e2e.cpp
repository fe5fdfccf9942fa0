// The files of a run opened in phases, side outputs that fail without ending the run, and
// what is said of the receive buffer: the real monitor in the private namespace.

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"
#include "Examples/Lurkit/testing/JsonLines.hpp"

#include <atomic>
#include <iostream>
#include <regex>
#include <pcap/pcap.h>
#include <sys/file.h>
#include <sys/ioctl.h>

using namespace lurkit::e2e;

namespace {

    // Another program's lock on a file, for as long as it lives.
    struct HeldLock
    {
        // Creates the file if it is missing. LOCK_NB makes a lock held elsewhere fail the
        // expectation instead of hanging the test, and O_CLOEXEC keeps started programs from
        // inheriting the descriptor, with which the lock would outlive this object.
        explicit HeldLock(std::string const & path)
            : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
        {
            EXPECT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB)) << path;
        }
        // An flock lock belongs to the open file, so closing its one descriptor releases it.
        ~HeldLock() { ::close(fd); }

        int fd;
    };

}

TEST_F(LurkitE2E, aStartThatFailsOnALaterFileLeavesEveryEarlierOneAsItWas)
{
    std::string const g3 = LURKIT_GROUP_PREFIX ".3";
    struct Case
    {
        char const * what;
        std::vector<std::string> args;
        std::string refused;            // the file that ends the start
        bool lock;                      // held by another program, else a directory
        // Used for the directory case alone. For a lock the expected text comes from lockedBy,
        // which is given this process as the holder.
        std::string error;
    };
    Case const cases[] = {
        { "a later pcap file locked", { "-w", group1, group2, g3 }, g3 + ".pcap", true,
          "(11) Resource temporarily unavailable" },
        { "a later record file locked", { "-w", group1, group2, g3 }, g3 + ".txt", true,
          "(11) Resource temporarily unavailable" },
        { "a later pcap path a directory", { "-w", group1, group2, g3 }, g3 + ".pcap", false,
          "(21) Is a directory" },
        { "appending, a later pcap file locked", { "-a", "-w", group1, group2, g3 },
          g3 + ".pcap", true, "(11) Resource temporarily unavailable" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        std::string const run = base_ + "/" + std::to_string(&c - cases);
        ASSERT_EQ(0, mkdir(run.c_str(), 0755));
        std::vector<std::string> files;
        for (std::string const & g : { group1, group2, g3 })
            for (char const * ext : { ".txt", ".pcap" })
                files.push_back(g + ext);
        // The refused file is left out: HeldLock creates it itself, and mkdir would fail on a path
        // that exists. Each content begins with the file's own name, so two files mixed up would
        // show as well.
        for (std::string const & f : files)
            if (f != c.refused)
                writeFile(run + "/" + f, "kept " + f + std::string(65000, 'x'));
        // Declared outside the branch so that the lock lasts until the end of the case, past the
        // monitor's exit and the checks.
        std::unique_ptr<HeldLock> lock;
        if (c.lock)
            lock = std::make_unique<HeldLock>(run + "/" + c.refused);
        else
            ASSERT_EQ(0, mkdir((run + "/" + c.refused).c_str(), 0755));

        Process & lurkit = start(run, c.args);
        EXPECT_EQ(1, lurkit.wait());
        EXPECT_EQ(c.lock ? lockedBy(c.refused, getpid(), "lurkit_e2e")
                         : "lurkit: " + c.refused + ": " + c.error + "\n", lurkit.errors());
        // Files before and after the refused one are compared alike. Emptying one of them before
        // all could be opened would lose its 65000 bytes of filling.
        for (std::string const & f : files) {
            if (f != c.refused) {
                EXPECT_EQ("kept " + f + std::string(65000, 'x'), readFile(run + "/" + f)) << f;
            }
        }
        // A start that fails on its files must not leave the group joined either.
        EXPECT_FALSE(joined(group1));
    }
}

TEST_F(LurkitE2E, aMetricsDirectoryRemovedMidRunStopsNeitherRecordsNorRun)
{
    std::string const metricsDir = base_ + "/metrics";
    ASSERT_EQ(0, mkdir(metricsDir.c_str(), 0755));
    std::string const metrics = metricsDir + "/l.prom";
    Process & lurkit = start("", { "--metrics", metrics, "--metrics-interval", "1" });
    ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); }));
    // The first metrics file has to exist before its directory is removed; otherwise the test
    // would show a failed start of the metrics and not a loss in mid-run.
    ASSERT_TRUE(waitFor([&] { return !readFile(metrics).empty(); }));

    Sender sender;
    std::string expected;
    for (unsigned i = 0; i < 50; ++i) {
        // The filling byte changes with i, so a lost, repeated or swapped record makes the text
        // differ from expected.
        std::string const f = frame(std::string(40, char(i)));
        sender.send(group1, f);
        expected += record(f);
    }
    // The first fifty are in the file before the directory goes, which leaves the second fifty to
    // show that recording continues after it.
    ASSERT_TRUE(fileReaches(file1, expected.size()));
    std::string const rm = "rm -rf '" + metricsDir + "'";
    ASSERT_EQ(0, std::system(rm.c_str()));
    // The next metrics file cannot be written: said once, and the run goes on.
    ASSERT_TRUE(waitFor([&] { return lurkit.errors().find(metrics) != std::string::npos; }));
    for (unsigned i = 0; i < 50; ++i) {
        std::string const f = frame(std::string(60, char(i)));
        sender.send(group1, f);
        expected += record(f);
    }
    EXPECT_TRUE(fileReaches(file1, expected.size()));
    EXPECT_TRUE(lurkit.running());
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ(expected, readFile(path(file1)));
    std::string const err = lurkit.errors();
    std::size_t const first = err.find(metrics);
    EXPECT_EQ(0u, err.find("lurkit: ")) << err;
    // The search starts at the end of the line that first names the file, so a path occurring
    // twice in that one line would not count as a second message.
    EXPECT_EQ(std::string::npos, err.find(metrics, err.find('\n', first))) << "said more than once: " << err;
}

TEST_F(LurkitE2E, aReceiveBufferTheSystemCapsIsSaidOnceAGroupAtStart)
{
    unsigned long max = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> max;
    ASSERT_GT(max, 0u);
    // Twice the cap is always more than the system grants. With a cap of 212992, for example,
    // 425984 bytes are asked for and 212992 are reported as granted.
    std::string const asked = std::to_string(2 * max);
    Process & lurkit = start("", { "-B", asked });
    ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); }));
    EXPECT_EQ(0, lurkit.stop());
    std::string const tail = " bytes asked for, " + std::to_string(max) + " granted: net.core.rmem_max ("
                             + std::to_string(max) + ") caps it (sysctl -w net.core.rmem_max=" + asked + ")\n";
    // The whole of standard error is compared, so a third line or a repeated one fails the test
    // just as a missing one does.
    EXPECT_EQ("lurkit: " + group1 + ":22344: receive buffer of " + asked + tail
              + "lurkit: " + group2 + ":22344: receive buffer of " + asked + tail,
              lurkit.rawErrors());
}

TEST_F(LurkitE2E, nothingIsEmptiedWhenALaterFileCannotBe)
{
    // An append-only file cannot be emptied, and 64 groups with pcap files need more
    // descriptors than the limit gives: both are found before the first file is emptied.
    struct Case
    {
        char const * what;
        unsigned groups;
        std::string nofile;             // descriptor limit, "" to keep the system's
        bool appendOnlySecond;
        std::string error;
    };
    Case const cases[] = {
        { "the second file append-only", 2, "", true, "(1) Operation not permitted" },
        { "too few descriptors for every file", 64, "100", false, "(24) Too many open files" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        std::string const run = base_ + "/" + std::to_string(&c - cases);
        ASSERT_EQ(0, mkdir(run.c_str(), 0755));
        std::vector<std::string> args;
        // prlimit sets the limit and then runs the monitor in its place, so the options that
        // follow the binary's path are the monitor's own.
        if (!c.nofile.empty())
            args = { "/usr/bin/prlimit", "--nofile=" + c.nofile, LURKIT_BINARY };
        else
            args = { LURKIT_BINARY };
        args.push_back("-w");
        std::vector<std::string> files;
        // Two files a group, text first: 64 groups make 128 files, more than the 100 descriptors
        // allowed, and files[1] is the pcap file of the first group.
        for (unsigned i = 1; i <= c.groups; ++i) {
            std::string const g = LURKIT_GROUP_PREFIX "." + std::to_string(i);
            args.push_back(g);
            files.push_back(g + ".txt");
            files.push_back(g + ".pcap");
        }
        for (std::string const & f : files)
            writeFile(run + "/" + f, "kept " + f);
        std::string const second = run + "/" + files[1];
        // chattr is run for the append-only case alone, since the first condition is tested before
        // it. It needs privileges and a file system with that attribute, and the test is skipped
        // where either is lacking.
        if (c.appendOnlySecond && std::system(("chattr +a '" + second + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "no append-only files here";
#ifdef __SANITIZE_ADDRESS__
        // The sanitizers' runtime checks a type through a pipe(2) of its own, which the
        // descriptor limit refuses too: it then reports the exception for EMFILE as a bad
        // object and ends the monitor. The limit is tried in builds without them.
        if (!c.nofile.empty())
            continue;
#endif
        Process p(args, run, run + "/out");
        EXPECT_EQ(1, p.wait());
        // Taken off again before the checks, because a file that is append-only cannot be removed
        // when the directory is cleared away.
        if (c.appendOnlySecond)
            std::system(("chattr -a '" + second + "'").c_str());
        // The error is searched for anywhere in the output, so the test does not fix which file
        // the message names.
        EXPECT_NE(std::string::npos, p.errors().find(c.error)) << p.errors();
        for (std::string const & f : files)
            EXPECT_EQ("kept " + f, readFile(run + "/" + f)) << f;
    }
}

TEST_F(LurkitE2E, dropsAfterTheLastDatagramAreCountedAndMarked)
{
    // A receive buffer of 4096 bytes against 300 frames of over 1000 bytes each makes the kernel
    // drop most of them.
    Process & lurkit = start("", { "-s", "--mark-drops", "-B", "4096" });
    ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); }));
    // Stopped, the monitor reads nothing: the few datagrams the buffer holds carry no
    // drop count, and every drop comes after them.
    ASSERT_EQ(0, kill(lurkit.pid(), SIGSTOP));
    Sender sender;
    for (unsigned i = 0; i < 300; ++i)
        sender.send(group1, frame(std::string(1000, 'x')));
    // Read after the last send and before the monitor continues, so this is the final number that
    // both the mark and the counters have to give.
    unsigned long const dropped = socketQueue(group1).drops;
    ASSERT_GT(dropped, 0u);
    // Sent while the process is stopped, SIGINT stays pending and is there as soon as SIGCONT lets
    // it run. The monitor thus has to find the drops while ending, with no later datagram to bring
    // the count.
    ASSERT_EQ(0, kill(lurkit.pid(), SIGINT));
    ASSERT_EQ(0, kill(lurkit.pid(), SIGCONT));
    EXPECT_EQ(0, lurkit.wait());
    std::string const records = readFile(path(file1));
    std::string const mark = "Dropped: " + std::to_string(dropped) + " datagrams\n\n";
    // Without this the subtraction in the next check would wrap around for a file shorter than the
    // mark.
    ASSERT_GE(records.size(), mark.size());
    EXPECT_EQ(mark, records.substr(records.size() - mark.size()));
    EXPECT_NE(std::string::npos, lurkit.errors().find(" recorded, 0 truncated, "
                                                      + std::to_string(dropped) + " dropped by kernel\n"))
        << lurkit.errors();
}

TEST_F(LurkitE2E, appendingAfterAKillGoesOnAfterTheLastWholeRecordAndFrame)
{
    // A missing file counts as empty, so sizes can be asked for before the monitor has written
    // anything.
    auto sizeOf = [](std::string const & p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 ? std::size_t(st.st_size) : 0;
    };
    std::string const text = path(file1), pcap = path(group1 + ".pcap");
    std::string const size = "1014";
    for (unsigned round = 0; round < 3; ++round) {
        Process & lurkit = start("", { "-a", "-w" });
        ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); }));
        // The text file still holds the earlier rounds' records, so growth is measured from the
        // size at this round's start.
        std::size_t const before = sizeOf(text);
        Process feeder({ LURKIT_FEED_BINARY, "-g", "1", "-c", "100000", "-r", "50000", "-s", size },
                       dir_, base_ + "/feeder" + std::to_string(round));
        // The wanted growth differs by round, 1048576, 1126353 and 1204130 bytes, so that the
        // kills do not all fall at the same point of the monitor's writing.
        ASSERT_TRUE(waitFor([&] { return sizeOf(text) >= before + (1 << 20) + round * 77777; }));
        // SIGKILL cannot be caught, so the monitor has no chance to write out what it holds or to
        // finish a record.
        kill(lurkit.pid(), SIGKILL);
        lurkit.wait();
        feeder.stop(SIGTERM);
    }
    // A kill in the middle of a write leaves a torn record; one is made here for certain.
    std::string const torn = "Ethernet II (DIX): \n  destination   : 01:00:5e:7b:f0:01\n  sou";
    // Stops within the name of the second address line, after a beginning that looks like any
    // other record's.
    std::ofstream(text, std::ios::app | std::ios::binary) << torn;
    // A 16-byte frame header and 20 bytes of data, all 0x01. The length field then reads
    // 0x01010101, or 16843009, far more than the 20 bytes that follow, so the frame cannot be
    // whole.
    std::ofstream(pcap, std::ios::app | std::ios::binary) << std::string(16 + 20, '\x01');

    Process & last = start("", { "-a", "-w" });
    ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); }));
    std::size_t const before = sizeOf(pcap);
    ASSERT_EQ(0, feed({ "-g", "1", "-c", "10", "-s", size }));
    ASSERT_TRUE(waitFor([&] { return sizeOf(pcap) != before; }));
    EXPECT_EQ(0, last.stop());
    std::string const err = last.errors();
    // Both files had a torn end made above, so a message about the cut is due for each of them.
    EXPECT_NE(std::string::npos, err.find("lurkit: " + file1 + ": cut off ")) << err;
    EXPECT_NE(std::string::npos, err.find("lurkit: " + group1 + ".pcap: cut off ")) << err;

    // Every record whole: each begins where the one before ended, and the file ends with one.
    std::string const records = readFile(text);
    std::string const head = "Ethernet II (DIX): \n";
    std::size_t n = 0;
    // The blank lines that close a record are searched for from its head. A torn piece left
    // between two records would be taken as part of one or would stand where a head is due, and
    // the walk ends well only if the last record is closed too.
    for (std::size_t at = 0; at < records.size(); ++n) {
        ASSERT_EQ(0, records.compare(at, head.size(), head)) << "record " << n << " at " << at;
        std::size_t const end = records.find("\n\n\n", at);
        ASSERT_NE(std::string::npos, end);
        at = end + 3;
    }
    // Ten records were fed after the last start, so more than ten means that some from before the
    // kills are still there.
    EXPECT_GT(n, 10u);

    // Every frame whole, read to the end by libpcap, the file ending with the last.
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t * p = pcap_open_offline(pcap.c_str(), errbuf);
    ASSERT_TRUE(p) << errbuf;
    pcap_pkthdr * h;
    u_char const * data;
    // Counts what the frames account for: 24 bytes of file header, then 16 and the captured length
    // for each frame. If that equals the file's size, nothing is left over behind the last frame.
    std::size_t bytes = 24, frames = 0;
    int r;
    while ((r = pcap_next_ex(p, &h, &data)) == 1) {
        bytes += 16 + h->caplen;
        ++frames;
    }
    // libpcap gives PCAP_ERROR_BREAK at a proper end of file; a frame cut short would give
    // PCAP_ERROR.
    EXPECT_EQ(PCAP_ERROR_BREAK, r) << pcap_geterr(p);
    pcap_close(p);
    EXPECT_EQ(sizeOf(pcap), bytes);
    EXPECT_GT(frames, 10u);
}

TEST_F(LurkitE2E, aStderrNobodyReadsStopsNoRecordAndNoSignal)
{
    // 64 groups and 20 reports of their counters fill any pipe; nobody reads this one.
    int pipeFds[2];
    // The test keeps the read end open without reading until the monitor has ended. Closed
    // earlier, the pipe would fail writes with EPIPE instead of filling up. O_CLOEXEC leaves the
    // monitor with just the copy that dup2 puts on descriptor 2, which does not inherit the flag.
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    std::vector<std::string> args = { LURKIT_BINARY };
    for (unsigned i = 1; i <= 64; ++i)
        args.push_back(LURKIT_GROUP_PREFIX "." + std::to_string(i));
    pid_t const pid = fork();
    if (pid == 0) {
        // The child leaves through _exit on failure, so that it neither runs the test program's
        // exit handlers nor writes out its buffered output a second time.
        if (dup2(pipeFds[1], 2) < 0 || chdir(dir_.c_str()) != 0)
            _exit(127);
        // The pointers refer to the strings in args, which stay in place until execv replaces the
        // process. The list has to end with a null pointer.
        std::vector<char *> argv;
        for (auto & a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(pipeFds[1]);
    std::string const last = LURKIT_GROUP_PREFIX ".64";
    // The last group is waited for as well as the first, so that the start is past its joins
    // before the signals come.
    ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(last); }));
    for (unsigned i = 0; i < 20; ++i) {
        kill(pid, SIGUSR1);
        // Signals of the same number that are still pending merge into one. The pause gives the
        // monitor time to take each, so that many reports are written.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Sender sender;
    std::string expected;
    for (unsigned i = 0; i < 100; ++i) {
        std::string const f = frame(std::string(50, char(i)));
        sender.send(group1, f);
        expected += record(f);
    }
    EXPECT_TRUE(fileReaches(file1, expected.size()));
    kill(pid, SIGTERM);
    int status = -1;
    // WNOHANG lets the wait give up after the usual patience. When it succeeds the child has
    // already been reaped and status is set.
    bool const ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    // A monitor stuck on the full pipe is killed and reaped so that it does not outlive the test;
    // ended stays false and fails the expectation below.
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ::close(pipeFds[0]);
    EXPECT_TRUE(ended) << "SIGTERM not handled";
    // WEXITSTATUS has a meaning only after a normal exit, hence the order of the two.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(expected, readFile(path(file1)));
}

TEST_F(LurkitE2E, aPortInUseNamesTheGroupWhenGroupsWereGiven)
{
    std::string const g = LURKIT_GROUP_PREFIX ".7:5000";
    Process & first = start("", { g });
    ASSERT_TRUE(waitFor([&] { return joined(LURKIT_GROUP_PREFIX ".7"); }));
    // A directory of its own keeps the second monitor away from the first one's files, so the port
    // is what stops it and not a lock.
    std::string const other = base_ + "/other";
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    Process & second = start(other, { g });
    EXPECT_EQ(1, second.wait());
    EXPECT_EQ(portInUse(g, 5000), second.errors());
    EXPECT_EQ(0, first.stop());
}

TEST_F(LurkitE2E, aTruncatedPcapFileStartsAgainWithItsHeader)
{
    Process & lurkit = start("", { "-w" });
    ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); }));
    std::string const pcap = path(group1 + ".pcap");
    Sender sender;
    // With the 12 address bytes that frame() puts in front, a is 42 bytes long and b 52, so the
    // frame left in the file can be told from the first one by its length and its content.
    std::string const a = frame(std::string(30, 'a')), b = frame(std::string(40, 'b'));
    sender.send(group1, a);
    ASSERT_TRUE(waitFor([&] { return pcapFrames(pcap).size() == 1; }));
    // The monitor still has the file open here. A writer that kept its old offset would leave
    // zeros at the front, and one that merely appended would leave a frame without the 24-byte
    // file header.
    ASSERT_EQ(0, truncate(pcap.c_str(), 0));         // as logrotate's copytruncate does
    sender.send(group1, b);
    ASSERT_TRUE(waitFor([&] { return pcapFrames(pcap).size() == 1 && readFile(pcap).size() > 24 + 16 + 30; }));
    EXPECT_EQ(0, lurkit.stop());
    char err[PCAP_ERRBUF_SIZE];
    pcap_t * p = pcap_open_offline(pcap.c_str(), err);
    ASSERT_TRUE(p) << err;
    pcap_pkthdr * h;
    u_char const * data;
    // The file has to hold b as its first frame and then end.
    ASSERT_EQ(1, pcap_next_ex(p, &h, &data));
    EXPECT_EQ(b, std::string(reinterpret_cast<char const *>(data), h->caplen));
    EXPECT_EQ(PCAP_ERROR_BREAK, pcap_next_ex(p, &h, &data));
    pcap_close(p);
}

TEST_F(LurkitE2E, atAFileSizeLimitRecordedMeansWrittenAndPcapFramesStayWhole)
{
    // The limit falls inside a frame of the pcap file: f is 512 bytes, 528 with its header, and
    // 150001 less the 24 of the file header is 284 frames and 25 bytes. A write cut off there
    // would leave a torn frame.
    std::size_t const limit = 150001;
    Process lurkit({ "/usr/bin/prlimit", "--fsize=" + std::to_string(limit), LURKIT_BINARY,
                     "-s", "-w" }, dir_, base_ + "/limited");
    ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); })) << lurkit.errors();
    Sender sender;
    std::string const f = frame(std::string(500, 'x'));
    // At 528 bytes each, 2000 frames would need over a million bytes in the pcap file alone, so
    // the limit is surely met. The short pauses let the monitor keep up with the sender.
    for (unsigned i = 0; i < 2000; ++i) {
        sender.send(group1, f);
        if (i % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(1, lurkit.wait());
    std::string const err = lurkit.errors();
    std::string const text = readFile(path(file1));
    // The number of whole records in the file is what the counter line has to report; the check
    // that nothing remains after the division comes next.
    std::size_t const records = text.size() / record(f).size();
    EXPECT_EQ(0u, text.size() % record(f).size()) << "a torn record";
    // The counters say what the file holds, not what was buffered.
    EXPECT_NE(std::string::npos, err.find(group1 + ":22344: ")) << err;
    EXPECT_NE(std::string::npos, err.find(" " + std::to_string(records) + " recorded, ")) << err;
    std::string const pcap = readFile(path(group1 + ".pcap"));
    // The text file can reach the limit before a frame is written to the pcap file. The condition
    // also keeps the unsigned subtraction from wrapping on a file shorter than its header.
    if (pcap.size() > 24) {
        EXPECT_EQ(0u, (pcap.size() - 24) % (16 + f.size())) << "a torn frame";
    }
}

TEST_F(LurkitE2E, aSnapLengthCutsTheDumpsAndFramesNotTheSizes)
{
    std::string const f = frame(bytes("\x08\x00", 2) + std::string(86, 'p'));    // 100 bytes
    for (std::string const format : { "text", "json" }) {
        SCOPED_TRACE(format);
        std::string const run = base_ + "/" + format;
        ASSERT_EQ(0, mkdir(run.c_str(), 0755));
        Process & lurkit = start(run, { "--snaplen=20", "-w", "--format=" + format, group1 });
        ASSERT_TRUE(waitFor([&] { return joined(group1); }));
        Sender sender;
        sender.send(group1, f);
        std::string const pcap = run + "/" + group1 + ".pcap";
        // The file header alone is 24 bytes, so a larger file shows that the frame has been
        // written and not just that the file was opened.
        ASSERT_TRUE(waitFor([&] { return readFile(pcap).size() > 24; }));
        EXPECT_EQ(0, lurkit.stop());

        char err[PCAP_ERRBUF_SIZE];
        pcap_t * p = pcap_open_offline(pcap.c_str(), err);
        ASSERT_TRUE(p) << err;
        // The snap length stands in the file's header too, and the frame keeps both lengths: 20
        // bytes captured out of 100 on the wire.
        EXPECT_EQ(20, pcap_snapshot(p));
        pcap_pkthdr * h;
        u_char const * data;
        ASSERT_EQ(1, pcap_next_ex(p, &h, &data));
        EXPECT_EQ(20u, h->caplen);
        EXPECT_EQ(100u, h->len);
        EXPECT_EQ(f.substr(0, 20), std::string(reinterpret_cast<char const *>(data), h->caplen));
        pcap_close(p);

        if (format == "text") {
            // The cut counts from the start of the frame. Of the 20 bytes kept, 14 are the
            // Ethernet header, so the dump shows 6 of the 86 payload bytes and reports 80 as left
            // out.
            std::string const text = readFile(run + "/" + file1);
            EXPECT_NE(std::string::npos, text.find("Payload:\n  size          : 86\n"
                                                   "  0000  70 70 70 70 70 70 ")) << text;
            EXPECT_NE(std::string::npos, text.find("\n  left out      : 80 bytes\n\n\n")) << text;
        } else {
            std::string const line = readFile(run + "/" + group1 + ".jsonl");
            EXPECT_NE(std::string::npos, line.find("\"size\":100,")) << line;
            EXPECT_NE(std::string::npos, line.find("\"payload_size\":86,")) << line;
            // The sizes in JSON are those of the whole frame, while hex holds the 20 bytes kept,
            // which makes 40 digits.
            std::string hex;
            for (unsigned char c : f.substr(0, 20)) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", c);
                hex += two;
            }
            EXPECT_NE(std::string::npos, line.find("\"hex\":\"" + hex + "\"}")) << line;
        }
    }
}

TEST_F(LurkitE2E, theMetricsPageServesTheCountersOverHTTP)
{
    // A port from 20000 to 39999 derived from the process id, so that test programs running side
    // by side are unlikely to pick the same one.
    std::string const port = std::to_string(20000 + getpid() % 20000);
    Process & lurkit = start("", { "--metrics-listen", port, "--metrics-label", "site=lab", group1 });
    ASSERT_TRUE(waitFor([&] { return joined(group1); })) << lurkit.errors();
    Sender sender;
    for (unsigned i = 0; i < 5; ++i)
        sender.send(group1, frame(std::string(40, 'm')));
    // The line's end belongs to the sample, so that a count such as 50 is not taken for 5.
    std::string const sample = "lurkit_datagrams_total{group=\"" + group1
                               + "\",port=\"22344\",site=\"lab\"} 5\n";
    std::string page;
    // Asked for again and again, since a page fetched right after the last send may still show a
    // lower count.
    EXPECT_TRUE(waitFor([&] { page = scrape(unsigned(std::stoul(port))); return page.find(sample) != std::string::npos; }))
        << page;
    EXPECT_EQ(0u, page.find("HTTP/1.")) << page;
    EXPECT_NE(std::string::npos, page.find("\nlurkit_up{site=\"lab\"} 1\n")) << page;
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ("", lurkit.errors());
}

// Clients that hold connections, dripping a header line now and then or idle, neither
// keep the scrape out nor take the descriptors a reopen needs.
TEST_F(LurkitE2E, clientsThatHoldConnectionsLockOutNeitherTheScrapeNorAReopen)
{
    struct Case
    {
        char const * what;
        std::string nofile;             // the descriptor limit, "" for the usual one
        unsigned clients;
        bool drip;                      // a header line from each now and then, else silent
    };
    Case const cases[] = {
        { "64 dripping header lines", "", 64, true },
        { "40 idle at a limit of 48 descriptors", "48", 40, false },
    };
    std::string const port = std::to_string(20000 + getpid() % 20000);
    // Gives a connected descriptor that the caller has to close. A failed connect is recorded as a
    // test failure but still returns the descriptor.
    auto connectTo = [&port] {
        int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(std::uint16_t(std::stoul(port)));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to)) << std::strerror(errno);
        return fd;
    };
    // Sends a complete HTTP/1.0 request and reads until the server closes the connection, so the
    // call blocks for as long as the monitor leaves it unanswered. MSG_NOSIGNAL turns a connection
    // already closed into an error instead of a SIGPIPE that would end the test program.
    auto scrape = [&] {
        int const fd = connectTo();
        std::string page;
        std::string const ask = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == ssize_t(ask.size())) {
            char buf[4096];
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
                page.append(buf, std::size_t(n));
        }
        close(fd);
        return page;
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = { LURKIT_BINARY, "-w", "--metrics", base_ + "/m.prom",
                                          "--metrics-listen", port, group1 };
        if (!c.nofile.empty())
            args.insert(args.begin(), { "/usr/bin/prlimit", "--nofile=" + c.nofile });
        // The fixture's list owns the process, as start() cannot put prlimit in front of the
        // binary. The reference taken next stays good until the list is cleared at the end of the
        // case.
        processes_.emplace_back(new Process(args, dir_, base_ + "/held"));
        Process & lurkit = *processes_.back();
        ASSERT_TRUE(waitFor([&] { return joined(group1); })) << lurkit.errors();
        // The page must have been served once before the clients come, so that a later failure can
        // be laid to them and not to a slow start.
        ASSERT_TRUE(waitFor([&] { return scrape().find("lurkit_up") != std::string::npos; }));
        std::vector<int> held;
        for (unsigned i = 0; i < c.clients; ++i) {
            held.push_back(connectTo());
            // The 23 bytes are a whole request line, but the empty line that ends a request never
            // follows, so these clients stay in the middle of their headers.
            if (c.drip)
                send(held.back(), "GET /metrics HTTP/1.1\r\n", 23, MSG_NOSIGNAL);
        }
        // The dripping goes on while the scrape waits for its answer, for 30 s at most.
        std::atomic<bool> done{ false }, dripped{ false };
        // In the silent case the loop ends at once. Otherwise done is looked at every 500 ms, so
        // the join below may take that long; after 60 rounds the thread gives up and sets dripped.
        std::thread dripper([&] {
            for (unsigned round = 0; c.drip && !done; ++round) {
                if (round == 60) {
                    dripped = true;
                    return;
                }
                // MSG_DONTWAIT keeps one client with a full buffer from holding up the others, and
                // MSG_NOSIGNAL allows for clients the monitor has already disconnected.
                for (int fd : held)
                    send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });
        std::string const page = scrape();
        done = true;
        dripper.join();
        // A scrape answered after the 30 seconds would otherwise pass, although it had been kept
        // waiting by the clients throughout.
        EXPECT_FALSE(dripped) << "answered only once the clients stopped dripping";
        EXPECT_EQ(0u, page.find("HTTP/1.1 200")) << page;
        EXPECT_NE(std::string::npos, page.find("\nlurkit_up{monitor=\"m\"} 1\n")) << page;
        // A reopen while they are connected: the run goes on and records after it.
        ASSERT_EQ(0, kill(lurkit.pid(), SIGHUP));
        // The held connections are still open here and are closed only after the record has
        // arrived, so the reopen has to manage with the descriptors they leave.
        Sender sender;
        std::string const f = frame(std::string(40, 'h'));
        sender.send(group1, f);
        EXPECT_TRUE(fileReaches(file1, record(f).size())) << lurkit.errors();
        for (int fd : held)
            close(fd);
        EXPECT_EQ(0, lurkit.stop());
        EXPECT_EQ("", lurkit.errors());
        // The next case uses the same directory and file names, and records left over would
        // satisfy its wait before anything was received.
        ASSERT_EQ(0, std::system(("rm -f '" + dir_ + "'/*").c_str()));
        processes_.clear();
    }
}

TEST_F(LurkitE2E, aNonBlockingStandardOutputThatFillsIsWaitedFor)
{
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    // A pipe the shell left non-blocking: a full one says EAGAIN instead of waiting.
    ASSERT_EQ(0, fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK));
    pid_t const pid = fork();
    if (pid == 0) {
        if (dup2(fds[1], 1) < 0 || chdir(dir_.c_str()) != 0)
            _exit(127);
        // The list of arguments ends with a null of pointer type, as a variadic call does not
        // convert a plain one.
        execl(LURKIT_BINARY, LURKIT_BINARY, "--stdout", "-l", group1.c_str(), (char *)nullptr);
        _exit(127);
    }
    ::close(fds[1]);
    ASSERT_TRUE(waitFor([&] { return joined(group1); }));
    Sender sender;
    std::string expected;
    for (unsigned i = 0; i < 200; ++i) {       // some 400 KB of text: far more than a pipe holds
        std::string const f = frame(bytes("\x08\x00", 2) + std::string(500, char('a' + i % 26)));
        sender.send(group1, f);
        expected += record(f);
    }
    // The pipe full (its 16 pages hold at least half its size in records): the
    // monitor's next write met EAGAIN.
    int const room = fcntl(fds[0], F_GETPIPE_SZ);
    EXPECT_TRUE(waitFor([&] {
        int queued = 0;
        return ioctl(fds[0], FIONREAD, &queued) == 0 && queued >= room / 2;
    }));
    std::string got;
    char buf[65536];
    // Non-blocking from here on, so that the inner loop returns once the pipe is empty and waitFor
    // can look at its time limit. got keeps growing over the calls.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    EXPECT_TRUE(waitFor([&] {
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            got.append(buf, std::size_t(n));
        return got.size() >= expected.size();
    }));
    kill(pid, SIGINT);
    int status = -1;
    waitpid(pid, &status, 0);
    ::close(fds[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The stream must match byte by byte: a write given up at EAGAIN would lose text, and one
    // repeated from its start would double it.
    EXPECT_EQ(expected, got);
}

TEST_F(LurkitE2E, jsonRecordsOfATableOfFramesParseBackFieldByField)
{
    struct Case
    {
        char const * what;
        std::string frame;
        bool truncated;
        std::vector<unsigned> vids;     // whole tags, outermost first
        long ethertype;                 // -1: none (no whole Ethernet header)
        std::size_t payload;
    };
    // A tag is 0x8100 and two bytes of which the low 12 bits are the VLAN id: 0x6064 gives 0x064,
    // which is 100, under priority 3, and 0x0007 gives 7.
    std::string const tag100 = bytes("\x81\x00\x60\x64", 4), tag7 = bytes("\x81\x00\x00\x07", 4);
    // The payload counts what follows the last whole header or tag. Cut in a tag, the frame is 12
    // + 3 = 15 bytes: 0x8100 remains as the ethertype, one byte as payload, and no vid is listed.
    // The largest case is 65507 bytes, the most a UDP datagram over IPv4 carries (65535 - 20 - 8).
    Case const cases[] = {
        { "plain", frame(bytes("\x08\x00", 2) + "payload"), false, {}, 0x0800, 7 },
        { "tagged", frame(tag100 + bytes("\x08\x00", 2) + "x"), false, { 100 }, 0x0800, 1 },
        { "stacked", frame(tag100 + tag7 + bytes("\x86\xdd", 2) + "yz"), false, { 100, 7 }, 0x86dd, 2 },
        { "cut in a tag", frame(tag100.substr(0, 2) + bytes("\x60", 1)), true, {}, 0x8100, 1 },
        { "runt", bytes("\x01\x00\x5e\x7b\xf0", 5), true, {}, -1, 5 },
        { "empty", std::string(), true, {}, -1, 0 },
        { "65 507 bytes", frame(bytes("\x08\x00", 2) + std::string(65507 - 14, '\xab')), false, {}, 0x0800,
          65507 - 14 },
    };
    Process & lurkit = start("", { "--format=json", group1 });
    ASSERT_TRUE(waitFor([&] { return joined(group1); }));
    Sender sender;
    for (Case const & c : cases)
        sender.send(group1, c.frame);
    std::string const path1 = path(group1 + ".jsonl");
    auto lines = [&] {
        std::vector<std::string> l;
        std::istringstream in(readFile(path1));
        for (std::string s; std::getline(in, s);)
            l.push_back(s);
        return l;
    };
    // One line is due for each datagram, the empty one included, so the counts can be compared
    // directly.
    ASSERT_TRUE(waitFor([&] { return lines().size() == std::size(cases); }));
    EXPECT_EQ(0, lurkit.stop());
    std::vector<std::string> const got = lines();
    // Line i is held against case i, which relies on the records standing in the order of sending.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Case const & c = cases[i];
        SCOPED_TRACE(c.what);
        lurkit::test::JsonLine const l = lurkit::test::parseJsonLine(got[i]);
        nlohmann::json const & v = l.value;
        EXPECT_EQ(group1, v.at("group"));
        EXPECT_EQ(22344, v.at("port"));
        EXPECT_EQ(c.frame.size(), v.at("size").get<std::size_t>());
        EXPECT_EQ(c.truncated, v.at("truncated").get<bool>());
        EXPECT_EQ(c.payload, v.at("payload_size").get<std::size_t>());
        EXPECT_EQ(c.ethertype >= 0, v.contains("ethertype"));
        if (c.ethertype >= 0) {
            EXPECT_EQ(c.ethertype, v.at("ethertype").get<long>());
            EXPECT_EQ("01:00:5e:7b:f0:01", v.at("dst"));
            EXPECT_EQ("02:00:00:00:00:2a", v.at("src"));
        }
        // Without a vlan key the list stays empty, which is what the cases without a whole tag
        // expect.
        std::vector<unsigned> vids;
        if (v.contains("vlan"))
            for (auto const & t : v.at("vlan"))
                vids.push_back(t.at("vid").get<unsigned>());
        EXPECT_EQ(c.vids, vids);
        std::string hex;
        for (unsigned char b : c.frame) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        EXPECT_EQ(hex, v.at("hex"));
        // The order of the keys is checked through the separate list, since nlohmann::json sorts
        // the keys of an object and does not keep their order in the text.
        EXPECT_EQ("time", l.keys.front());
        EXPECT_TRUE(std::regex_match(v.at("time").get<std::string>(),
                                     std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{9}Z")));
    }
}

// Appending onto what this monitor did not write whole: zeros a power loss left are cut,
// another's text is ended with a newline, a pcap file's frames keep its snap length, and
// a pcap whose frames cannot be told whole is refused and left as it was.
TEST_F(LurkitE2E, appendingStartsOnARecordBoundaryOfItsOwnOrRefuses)
{
    // Low byte first by shifting, whatever the byte order of the machine.
    auto le32 = [](std::uint32_t v) {
        return std::string{ char(v), char(v >> 8), char(v >> 16), char(v >> 24) };
    };
    // The 24-byte header of a pcap file with nanosecond times: the magic number, version 2.4
    // packed into one word (the shift binds tighter than the |), two zero fields, the snap length
    // and link type 1, Ethernet.
    auto header = [&](std::uint32_t snap) {
        return le32(0xa1b23c4d) + le32(2 | 4 << 16) + le32(0) + le32(0) + le32(snap) + le32(1);
    };
    // The captured length is passed on its own so that a frame can claim something other than what
    // it holds; the original length is always that of bytes. Within this test the name hides the
    // fixture's frame().
    auto frame = [&](std::uint32_t caplen, std::string const & bytes) {
        return le32(1700000000) + le32(1) + le32(caplen) + le32(std::uint32_t(bytes.size())) + bytes;
    };
    std::string frames;                 // 100 frames, the tenth claiming far too much
    // Frames take 16 + 180 = 196 bytes, so the tenth, which claims 0xffffff or 16777215, begins at
    // 24 + 9 * 196 = 1788, the offset its error message has to name.
    for (unsigned k = 0; k < 100; ++k)
        frames += frame(k == 9 ? 0xffffff : 180, std::string(180, char('a' + k % 26)));
    std::string const zeros(4096, '\0');
    std::string const json = group1 + ".jsonl", pcap = group1 + ".pcap";
    std::string const old = frame(64, std::string(64, 'o'));
    struct Case
    {
        char const * what;
        std::vector<std::string> args;
        std::string file;
        std::string before;             // what the file holds
        // Differs from before where the monitor mends the end: zeros are gone, or a newline has
        // been added to a line left open.
        std::string kept;               // what it begins with after the run
        int status;
        std::string errors;
        std::uint32_t snap;             // pcap: what no appended frame exceeds
    };
    Case const cases[] = {
        { "JSON lines ending in zeros", { "--format=json" }, json, "{\"old\":1}\n" + zeros,
          "{\"old\":1}\n", 0, "lurkit: " + json + ": cut off 4096 bytes of a last record cut short, "
          "to append after the whole ones\n", 0 },
        { "JSON lines of another ending within a line", { "--format=json" }, json, "not json",
          "not json\n", 0, "", 0 },
        { "text ending without a newline", {}, file1, "old text", "old text\n", 0, "", 0 },
        { "text ending in zeros", {}, file1, "old text\n" + zeros, "old text\n", 0,
          "lurkit: " + file1 + ": cut off 4096 bytes of a last record cut short, "
          "to append after the whole ones\n", 0 },
        { "pcap ending in zeros", { "-w" }, pcap, header(262144) + old + zeros, header(262144) + old,
          0, "lurkit: " + pcap + ": cut off 4096 bytes of a last record cut short, "
          "to append after the whole ones\n", 262144 },
        { "pcap of a smaller snap length", { "-w", "--snaplen", "1000" }, pcap,
          header(64) + old, header(64) + old, 0,
          "lurkit: " + pcap + ": frames appended are cut to 64 bytes, as the file's are\n", 64 },
        { "pcap with a frame claiming 16 MiB inside", { "-w" }, pcap, header(262144) + frames,
          header(262144) + frames, 1, "lurkit: " + pcap + ": the frame at byte "
          + std::to_string(24 + 9 * 196) + " claims 16777215 bytes, more than the 262144 a frame "
          "of this file holds: cannot append to it\n", 262144 },
    };
    std::vector<std::string> sent;
    // The length 14 is needed for the zero bytes within the header. Each frame is 200 bytes long,
    // more than the 64 of the small snap length, so that case has something to cut.
    for (unsigned k = 0; k < 3; ++k)
        sent.push_back(std::string("\x01\x00\x5e\x7b\xf0\x01\x02\x00\x00\x00\x00\x01\x08\x00", 14)
                       + std::string(186, char('0' + k)));
    // How many records follow kept in got, each whole and as the case wants; -1: none can.
    auto appended = [&](Case const & c, std::string const & got) {
        if (got.compare(0, c.kept.size(), c.kept) != 0)
            return -1;
        std::string const rest = got.substr(c.kept.size());
        if (c.file == file1) {
            // Text records are predictable to the byte, so the expected text grows by one record
            // at a time. If rest matches before record i is added, i records are there; a part of
            // a record matches no step and gives -1.
            std::string all;
            for (std::string const & f : sent) {
                if (rest == all)
                    return int(&f - sent.data());
                all += lurkit::e2e::record(f);
            }
            return rest == all ? int(sent.size()) : -1;
        }
        int n = 0;
        if (c.file == json) {
            // JSON lines hold times that cannot be foretold, so just their form is checked: each
            // begins with {" and has a } right before its newline.
            for (std::size_t at = 0; at < rest.size(); ++n) {
                std::size_t const nl = rest.find('\n', at);
                if (nl == std::string::npos || rest.compare(at, 2, "{\"") != 0 || rest[nl - 1] != '}')
                    return -1;
                at = nl + 1;
            }
            return n;
        }
        for (std::size_t at = 0; at < rest.size(); ++n) {
            if (rest.size() - at < 16)
                return -1;
            std::uint32_t caplen;
            // The captured length stands 8 bytes into the frame header, behind the two halves of
            // the time. It is copied out because the position in the string need not be aligned.
            std::memcpy(&caplen, rest.data() + at + 8, 4);
            // A frame longer than the file's snap length was not cut as it should be, and a time
            // of zero seconds points to left-over zeros and not to a frame received now.
            if (caplen > c.snap || rest.compare(at, 4, std::string(4, '\0')) == 0)
                return -1;
            at += 16 + caplen;
        }
        return n;
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path(c.file), c.before);
        std::vector<std::string> args = { "-a" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        Process & lurkit = start("", args);
        // A refused file ends the start, so there is no group to wait for, and the file must be
        // byte for byte what was written.
        if (c.status != 0) {
            EXPECT_EQ(c.status, lurkit.wait());
            EXPECT_EQ(c.before, readFile(path(c.file)));
        } else {
            ASSERT_TRUE(waitFor([&] { return joined(group1); })) << lurkit.errors();
            Sender sender;
            for (std::string const & f : sent)
                sender.send(group1, f);
            EXPECT_TRUE(waitFor([&] { return appended(c, readFile(path(c.file))) == int(sent.size()); }))
                << testing::PrintToString(readFile(path(c.file)));
            EXPECT_EQ(0, lurkit.stop());
        }
        // Compared as a whole, so the cases with an empty text also show that nothing is said when
        // nothing was cut.
        EXPECT_EQ(c.errors, lurkit.errors());
        // Several cases share a file name, so what this one left must go before the next is
        // written, and the list is cleared because its monitor has ended.
        ASSERT_EQ(0, std::system(("rm -f '" + dir_ + "'/*").c_str()));
        processes_.clear();
    }
}
