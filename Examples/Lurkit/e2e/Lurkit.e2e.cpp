// The real lurkit and lurkit-feed, run as processes in a fresh directory each. Multicast:
// run only inside tools/netns-run (CTest does). Expected file contents come from the
// frame bytes through reference.hpp, never from the program's own output.

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"

using namespace lurkit::e2e;

// Runs the monitor as a child process, sends it multicast datagrams, and compares the files it
// leaves byte for byte with records built from the same frames. The usual path is startJoined,
// which returns once the kernel lists both groups, then a Sender or the feeder, then fileReaches,
// which polls for the expected size, and last stop, which gives the exit status before the content
// is compared. Joining has to come first, because a datagram sent to a group without a member is
// lost. The tests of refused starts instead wait for the process to end by itself and compare its
// status and error text.
TEST_F(LurkitE2E, eachDatagramGoesToItsGroupsFileOnly)
{
    Process & lurkit = startJoined();
    // The length is passed because the type holds a zero byte, at which a plain C string would
    // end.
    std::string const one = frame(bytes("\x08\x00", 2) + "for group one");
    std::string const two = frame(bytes("\x86\xdd", 2) + "for group two");
    Sender sender;
    sender.send(group1, one);
    sender.send(group2, two);
    // The same bytes go to both groups, so only the group a datagram was sent to can decide its
    // file, not its content.
    sender.send(group1, two);
    EXPECT_TRUE(fileReaches(file1, record(one).size() + record(two).size()));
    EXPECT_TRUE(fileReaches(file2, record(two).size()));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ("", lurkit.errors());
    EXPECT_EQ(record(one) + record(two), readFile(path(file1)));
    EXPECT_EQ(record(two), readFile(path(file2)));
}

TEST_F(LurkitE2E, handWrittenRecordOnFile)
{
    Process & lurkit = startJoined();
    Sender sender;
    // The tag value 0x6064 splits into priority 3 (top three bits), cfi 0 and vlan-ID 0x064 = 100.
    // The 18 payload bytes fill one dump line of 16 and leave two for a second, where '~' is shown
    // as a dot and the space as itself.
    sender.send(group1, frame(bytes("\x81\x00\x60\x64\x08\x00", 6) + "0123456789abcde}~ "));
    std::string const expected =
        "Ethernet II (DIX): \n"
        "  destination   : 01:00:5e:7b:f0:01\n"
        "  source        : 02:00:00:00:00:2a\n"
        "  ethertype     : 8100\n"
        "Ethernet 802.1q (VLAN):\n"
        "  priority      : 3\n"
        "  cfi           : 0\n"
        "  vlan-ID       : 100\n"
        "  ethertype     : 0800\n"
        "Payload:\n"
        "  size          : 18\n"
        "  0000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 7d  01234567 89abcde}\n"
        "  0010  7e 20                                             . \n"
        "\n\n";
    EXPECT_TRUE(fileReaches(file1, expected.size()));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ(expected, readFile(path(file1)));
}

TEST_F(LurkitE2E, existingFilesAreEmptiedAtStart)
{
    writeFile(path(file1), "old records\n");
    writeFile(path(file2), std::string(100000, 'x'));
    // Nothing is sent in this test, so any byte found in the files afterwards would be an old one.
    Process & lurkit = startJoined();
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ("", lurkit.errors());
    EXPECT_EQ("", readFile(path(file1)));
    EXPECT_EQ("", readFile(path(file2)));
}

TEST_F(LurkitE2E, payloadAndTagCases)
{
    // The 14 bytes taken off are the two addresses and the type, so that the whole frame comes to
    // 65000 bytes.
    std::string big(65000 - 14, '\0');
    // A period of 251 does not divide into dump lines of 16 bytes: the same line comes back only
    // after 251 lines, so a lost or repeated line changes the result.
    for (std::size_t k = 0; k < big.size(); ++k)
        big[k] = char(k % 251);
    // The type field is tried on both sides of its limits: in Ethernet a value up to 1500 is a
    // length and one from 1536 on is a type. In the stacked frame 0xb00a is priority 5, cfi 1,
    // vlan-ID 10, and 0x1014 is priority 0, cfi 1, vlan-ID 20.
    expectRecorded({
        frame(bytes("\x08\x00", 2) + std::string(16, 'a')),             // one full line
        frame(bytes("\x08\x00", 2) + std::string(17, 'b')),             // one byte more
        frame(bytes("\x08\x00", 2) + "}~ }~ "),                         // ASCII edges
        frame(bytes("\x08\x00", 2)),                                    // 14 bytes
        frame(bytes("\x00\x26\x42\x42\x03", 5) + std::string(35, '\0')),  // 802.3/LLC
        frame(bytes("\x05\xdc", 2) + "1500"),
        frame(bytes("\x05\xdd", 2) + "1501"),
        frame(bytes("\x05\xff", 2) + "1535"),
        frame(bytes("\x06\x00", 2) + "1536"),
        frame(bytes("\x81\x00\x60\x64\x08\x00", 6) + "one tag"),
        frame(bytes("\x81\x00\xb0\x0a\x81\x00\x10\x14\x86\xdd", 10) + "stacked"),
        frame(bytes("\x88\xb5", 2) + big),                              // 65000 bytes
    });
}

TEST_F(LurkitE2E, shortDatagramsAreRecordedAndTheMonitorGoesOn)
{
    // The first datagram is one byte short of an Ethernet header and the second is empty, which
    // UDP allows. All go to one process in this order, so the complete frame at the end is
    // recorded only if the broken ones did not stop it.
    expectRecorded({
        bytes("\x01\x00\x5e\x7b\xf0\x01\x02\x00\x00\x00\x00\x2a\x08", 13),
        "",
        frame(bytes("\x81\x00\x60", 3)),                                // short tag
        frame(bytes("\x81\x00\x00\x01\x81\x00", 6)),                    // second tag missing
        frame(bytes("\x08\x00", 2) + "still here"),
    });
}

TEST_F(LurkitE2E, idleMonitorUsesNoCpu)
{
    Process & lurkit = startJoined();
    // Gives the work of starting up time to end, so that it is not counted as idle use.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long const before = cpuTicks(lurkit.pid());
    auto const t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long const used = cpuTicks(lurkit.pid()) - before;
    double const seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Ticks divided by ticks per second and by elapsed seconds give the share of one CPU. At 100
    // ticks a second, 3 ticks in 2 s are 0.015 and pass; a loop that spins would use about 200 and
    // come near 1.
    double const share = double(used) / double(sysconf(_SC_CLK_TCK)) / seconds;
    EXPECT_LT(share, 0.02) << used << " ticks in " << seconds << " s";
    EXPECT_EQ(0, lurkit.stop());
}

TEST_F(LurkitE2E, signalsEndCleanlyWithEveryRecordOnFile)
{
    for (int sig : { SIGINT, SIGTERM }) {
        Process & lurkit = startJoined();
        Sender sender;
        std::string expected1, expected2;
        for (int k = 0; k < 50; ++k) {
            std::string const f = frame(bytes("\x08\x00", 2) + "record " + std::to_string(k));
            sender.send(k % 2 ? group2 : group1, f);
            (k % 2 ? expected2 : expected1) += record(f);
        }
        // Once they are read the signal follows at once, well before the flush timer
        // would write them: what is still buffered must reach the files on the way out.
        expectDrained();
        // A process killed by the signal would give 128 plus its number, 130 for SIGINT, so 0
        // means that the monitor caught it and exited by itself.
        EXPECT_EQ(0, lurkit.stop(sig)) << "signal " << sig;
        EXPECT_EQ("", lurkit.errors()) << "signal " << sig;
        EXPECT_EQ(expected1, readFile(path(file1))) << "signal " << sig;
        EXPECT_EQ(expected2, readFile(path(file2))) << "signal " << sig;
        // Destroys the Process that lurkit refers to, so it must come last in the round. The next
        // start takes the same output names again, since they are numbered by the size of
        // processes_.
        processes_.clear();
    }
}

TEST_F(LurkitE2E, stopAndContinueResumeTheLoop)
{
    // A stopped and continued process sees its epoll_wait fail with EINTR.
    Process & lurkit = startJoined();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(0, kill(lurkit.pid(), SIGSTOP));
        // Leaves the process time to stop: SIGCONT discards a SIGSTOP that is still pending, and
        // the round would then test nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(0, kill(lurkit.pid(), SIGCONT));
    }
    std::string const f = frame(bytes("\x08\x00", 2) + "after fg");
    Sender sender;
    sender.send(group1, f);
    EXPECT_TRUE(fileReaches(file1, record(f).size()));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ("", lurkit.errors());
    EXPECT_EQ(record(f), readFile(path(file1)));
}

TEST_F(LurkitE2E, recordsReachTheFileWithinAFifthOfASecond)
{
    Process & lurkit = startJoined();
    Sender sender;
    std::string expected;
    std::vector<double> latencies;
    for (int k = 0; k < 5; ++k) {
        std::string const f = frame(bytes("\x08\x00", 2) + "ping " + std::to_string(k));
        expected += record(f);
        auto const sent = Clock::now();
        sender.send(group1, f);
        // The limit is far above the 0.2 s allowed, so a slow record is still measured and
        // reported below instead of ending the test here.
        ASSERT_TRUE(fileReaches(file1, expected.size(), std::chrono::seconds(5)))
            << "record " << k << " not on file after 5 s";
        latencies.push_back(std::chrono::duration<double>(Clock::now() - sent).count());
        // Longer than the 100 ms between flushes, so each record is sent after the one before has
        // been dealt with and needs a flush of its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    // Every one, measured from before its send to when this test saw it complete.
    double const worst = *std::max_element(latencies.begin(), latencies.end());
    EXPECT_LT(worst, 0.2) << "slowest of " << latencies.size() << " records";
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ(expected, readFile(path(file1)));
}

TEST_F(LurkitE2E, recordsUnderLoadAreWrittenInBatches)
{
    // Small records, and records whose hex dump alone is several KiB.
    struct Case { int count; std::size_t payload; };
    for (Case const c : { Case{ 2000, 60 }, Case{ 600, 1486 } }) {
        SCOPED_TRACE("payload " + std::to_string(c.payload));
        Process & lurkit = startJoined();
        Writes const before = writes(lurkit.pid());
        // The count stays -1 when /proc gives no figures for the process; the differences below
        // would then mean nothing.
        ASSERT_GE(before.calls, 0);
        Sender sender;
        std::string expected;
        auto const t0 = Clock::now();
        // Bursts of 100, each sent flat out once the one before is read: a steady load
        // that even the default receive buffer (rmem_max 208 KiB) holds without loss.
        for (int k = 0; k < c.count; ++k) {
            std::string const f = frame(bytes("\x08\x00", 2) + std::string(c.payload, char(k)));
            sender.send(group1, f);
            expected += record(f);
            if (k % 100 == 99)
                expectDrained();
        }
        ASSERT_TRUE(fileReaches(file1, expected.size()));
        double const seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // Read before stop, because the /proc entry is gone once the process has been waited for.
        Writes const after = writes(lurkit.pid());
        // A sanitizer build's runtime writes too: 16-byte probes of its own, on a pipe.
        long const other = (after.bytes - before.bytes - long(expected.size()) + 15) / 16;
        // Bytes beyond the expected records are counted as probes, rounded up: 40 extra bytes make
        // (40 + 15) / 16 = 3 calls, and none make 0.
        long const fileWrites = after.calls - before.calls - other;
        // One write per full 64 KiB buffer, and one per 100 ms flush while it ran.
        long const bound = long(expected.size() / 65536) + 1 + long(seconds / 0.1) + 1;
        // For 1,000,000 bytes in 0.55 s the bound is 15 + 1 + 5 + 1 = 22 writes, where one write
        // per record would take 2000 or 600.
        EXPECT_LE(fileWrites, bound) << c.count << " records, " << expected.size()
                                     << " bytes in " << seconds << " s";
        EXPECT_EQ(0, lurkit.stop());
        EXPECT_EQ(expected, readFile(path(file1)));
        processes_.clear();
    }
}

TEST_F(LurkitE2E, secondInstanceEndsAtStartWithStatusOne)
{
    Process & first = startJoined();
    std::string const other = base_ + "/other";
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    // The second monitor runs in another directory so that it does not open the first one's files.
    // The reference first stays valid as processes_ grows, since the vector holds pointers.
    Process & second = start(other);
    EXPECT_EQ(1, second.wait());
    EXPECT_EQ("vorn::SystemException: (98) Address already in use\n", second.errors());

    std::string const f = frame(bytes("\x08\x00", 2) + "first still runs");
    Sender().send(group1, f);
    EXPECT_TRUE(fileReaches(file1, record(f).size()));
    EXPECT_EQ(0, first.stop());
    EXPECT_EQ(record(f), readFile(path(file1)));
}

TEST_F(LurkitE2E, unwritableDirectoryIsFatal)
{
    // Root (also the mapped root of a user namespace) writes past permission bits; the
    // top of sysfs refuses new files to everyone.
    std::string const locked = base_ + "/locked";
    ASSERT_EQ(0, mkdir(locked.c_str(), 0555));
    std::string const probe = locked + "/probe";
    // Trying to create a file shows whether permission bits bind this user at all. If it fails,
    // the locked directory serves; if it succeeds, the probe is removed and /sys takes its place.
    int const fd = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0644);
    std::string dir = locked;
    if (fd >= 0) {
        close(fd);
        unlink(probe.c_str());
        dir = "/sys";
    }
    SCOPED_TRACE(dir);
    Process & lurkit = start(dir);
    EXPECT_EQ(1, lurkit.wait());
    EXPECT_EQ("vorn::SystemException: " + file1 + ": (13) Permission denied\n", lurkit.errors());
    // A refused start must not leave a file behind either.
    EXPECT_NE(0, access((dir + "/" + file1).c_str(), F_OK));
}

TEST_F(LurkitE2E, unopenableOutputFileIsFatalBeforeJoining)
{
    // A directory stands where a file should be: refused to root as well.
    for (std::string const & file : { file1, file2 }) {
        SCOPED_TRACE(file);
        ASSERT_EQ(0, mkdir(path(file).c_str(), 0755));
        Process & lurkit = start();
        EXPECT_EQ(1, lurkit.wait());
        EXPECT_EQ("vorn::SystemException: " + file + ": (21) Is a directory\n", lurkit.errors());
        // Clears the way for the next round, in which only the other file is to be blocked.
        ASSERT_EQ(0, rmdir(path(file).c_str()));
        processes_.clear();
    }
    // With the port held by a running monitor, the file is still what is reported:
    // the files are opened before any socket is bound or any group joined.
    std::string const other = base_ + "/other";
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    Process & running = start(other);
    // Waited for here because startJoined takes no directory; the port must be held before the
    // blocked monitor starts.
    ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); }));
    ASSERT_EQ(0, mkdir(path(file2).c_str(), 0755));
    Process & blocked = start();
    EXPECT_EQ(1, blocked.wait());
    EXPECT_EQ("vorn::SystemException: " + file2 + ": (21) Is a directory\n", blocked.errors());
    EXPECT_EQ(0, running.stop());
}

TEST_F(LurkitE2E, feedReplaysTheSampleCapture)
{
    std::vector<std::string> const frames = pcapFrames(LURKIT_SAMPLES "/lurkit.pcap");
    // A capture that is missing or cut short yields few or no frames, and comparing two empty
    // files would then prove nothing.
    ASSERT_GE(frames.size(), 10u);
    std::string expected;
    for (auto const & f : frames)
        expected += record(f);

    Process & lurkit = startJoined();
    std::string err;
    EXPECT_EQ(0, feed({ LURKIT_SAMPLES "/lurkit.pcap", "--group", "1" }, &err)) << err;
    EXPECT_TRUE(fileReaches(file1, expected.size()));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ(expected, readFile(path(file1)));
    EXPECT_EQ("", readFile(path(file2)));
}

TEST_F(LurkitE2E, feedAlternatesGroupsFromPcapng)
{
    std::vector<std::string> const frames = pcapFrames(LURKIT_SAMPLES "/lurkit.pcap");
    std::string expected1, expected2;
    // The frame at index 0 goes to group 1, the next to group 2, and so on in turn.
    for (std::size_t k = 0; k < frames.size(); ++k)
        (k % 2 ? expected2 : expected1) += record(frames[k]);

    Process & lurkit = startJoined();
    std::string err;
    // The feeder reads the pcapng while the expectation comes from the pcap, so both samples must
    // hold the same frames in the same order.
    EXPECT_EQ(0, feed({ LURKIT_SAMPLES "/lurkit.pcapng", "--group", "both" }, &err)) << err;
    EXPECT_TRUE(fileReaches(file1, expected1.size()));
    EXPECT_TRUE(fileReaches(file2, expected2.size()));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ(expected1, readFile(path(file1)));
    EXPECT_EQ(expected2, readFile(path(file2)));
}

TEST_F(LurkitE2E, feedGeneratesTaggedFramesAtItsRate)
{
    int const count = 300;
    Process & lurkit = startJoined();
    auto const t0 = Clock::now();
    std::string err;
    EXPECT_EQ(0, feed({ "-g", "2", "--count", std::to_string(count), "--rate", "1000",
                        "--size", "40", "--ethertype", "0x0800", "--vlan", "5",
                        "--vlan", "4095" }, &err)) << err;
    // Includes the feeder's own start and end, which a loaded machine stretches, so only a lower
    // limit is checked.
    double const elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    // The last of 300 datagrams at 1000/s leaves 0.299 s after the first.
    EXPECT_GE(elapsed, 0.299);

    std::string expected;
    for (int k = 0; k < count; ++k) {
        // The 22 bytes are two addresses (12), two tags of 4 bytes with vlan-IDs 5 and 4095, and
        // the type (2).
        std::string f("\x01\x00\x5e\x7b\xf0\x02\x02\x00\x00\x00\x00\x01"
                      "\x81\x00\x00\x05\x81\x00\x0f\xff\x08\x00", 22);
        // The frame's number follows in four bytes, highest first: k = 258 gives 00 00 01 02.
        for (int b = 24; b >= 0; b -= 8)
            f += char(k >> b);
        // The size of 40 counts the whole frame. Filling starts at offset 26, and each byte holds
        // its offset less 22, so the values run from 4 to 17.
        while (f.size() < 40)
            f += char(f.size() - 22);
        expected += record(f);
    }
    EXPECT_TRUE(fileReaches(file2, expected.size()));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ(expected, readFile(path(file2)));
    EXPECT_EQ("", readFile(path(file1)));
}

TEST_F(LurkitE2E, feedRefusesWhatItCannotSend)
{
    std::string err, out;
    std::string const missing = path("no-such.pcap");
    EXPECT_EQ(1, feed({ missing }, &err));
    EXPECT_NE(std::string::npos, err.find(missing)) << err;

    // A valid pcap of link type 101 (raw IP) with one record.
    std::string raw("\xd4\xc3\xb2\xa1\x02\x00\x04\x00\0\0\0\0\0\0\0\0\xff\xff\0\0\x65\0\0\0"
                    "\0\0\0\0\0\0\0\0\x04\0\0\0\x04\0\0\0\x45\0\0\x04", 44);
    // The 44 bytes are a file header of 24, a record header of 16 and 4 bytes of data. The file is
    // complete, which leaves the link type as the reason to refuse it.
    writeFile(path("raw.pcap"), raw);
    EXPECT_EQ(1, feed({ path("raw.pcap") }, &err));
    EXPECT_NE(std::string::npos, err.find("is not Ethernet")) << err;

    writeFile(path("junk.pcap"), "this is no capture file at all");
    EXPECT_EQ(1, feed({ path("junk.pcap") }, &err));
    EXPECT_NE(std::string::npos, err.find("cannot read capture")) << err;

    // Wrong arguments end with status 2, unlike the 1 for a capture that cannot be used. Two tags
    // are accepted, as the test above shows; a third is not.
    EXPECT_EQ(2, feed({ "--bogus" }, &err));
    EXPECT_EQ(2, feed({ "--vlan", "1", "--vlan", "2", "--vlan", "3" }, &err));
    EXPECT_EQ(0, feed({ "--help" }, &err, &out));
    EXPECT_EQ(0u, out.find("usage: lurkit-feed")) << out;
    // Each call of feed overwrites err, so this looks at the --help run alone: its text belongs on
    // standard output.
    EXPECT_EQ("", err);
}
