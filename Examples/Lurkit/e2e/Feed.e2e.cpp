// lurkit-feed's command line, end to end against a running monitor: decimal numbers,
// the option habits, IPv6 and source addresses, and every refusal before anything is
// sent; the sequence numbers it sends, as a plain socket receives them.
// Multicast: run only inside tools/netns-run.

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <regex>

using namespace lurkit::e2e;

namespace {

    // The k-th generated frame of 64 bytes for a group's MAC address, untagged.
    std::string generated(std::string const & mac, unsigned long k)
    {
        // Destination, source and ethertype make up the 14-byte Ethernet header. The explicit
        // length of 8 is needed because the literal contains NUL bytes, at which a plain
        // conversion would stop.
        std::string f = mac + std::string("\x02\x00\x00\x00\x00\x01\x88\xb5", 8);
        // The number goes out as four bytes, highest first: k = 258 gives 00 00 01 02.
        for (int b = 24; b >= 0; b -= 8)
            f += char(k >> b);
        // Each padding byte holds its own distance from the end of the header, so the first, at
        // offset 18, is 4 and the last, at offset 63, is 49.
        while (f.size() < 64)
            f += char(f.size() - 14);
        return f;
    }

    // What the monitor's file should hold after a run of n generated frames: numbers 0 to n - 1 in
    // sending order, and an empty string for n = 0.
    std::string generatedRecords(std::string const & mac, unsigned long n)
    {
        std::string text;
        for (unsigned long k = 0; k < n; ++k)
            text += record(generated(mac, k));
        return text;
    }

    // The destination address expected both with -g 1 and with no -g at all.
    std::string const mac1("\x01\x00\x5e\x7b\xf0\x01", 6);

    // An IPv4 group's multicast MAC address.
    std::string macOf(std::string const & group)
    {
        // The text has to be a valid dotted IPv4 address, as the result of inet_aton is not looked
        // at.
        in_addr a;
        inet_aton(group.c_str(), &a);
        std::uint32_t const h = ntohl(a.s_addr);
        return std::string("\x01\x00\x5e", 3) + char((h >> 16) & 0x7f) + char(h >> 8) + char(h);
    }

    // How generated frames carry their number: after the tags, if any, and the ethertype.
    struct Layout
    {
        // The defaults describe the frames of a feed run without --seq-width, --seq-order or
        // --vlan, the same as generated() builds.
        unsigned width = 4;
        bool bigEndian = true;
        // The VLAN ids in the order their tags stand in the frame; each lengthens the header by 4
        // bytes.
        std::vector<unsigned> vlans;

        // Where the number starts: at 14 without tags, at 18 with one.
        std::size_t offset() const { return 14 + 4 * vlans.size(); }

        // Builds the complete frame expected for number n, so that a received one can be compared
        // byte for byte.
        std::string frame(std::string const & mac, std::uint64_t n) const
        {
            std::string f = mac + bytes("\x02\x00\x00\x00\x00\x01", 6);
            // Tags stand between the source address and the ethertype. Id 5 gives 81 00 00 05; ids
            // up to 4095 leave the priority bits zero.
            for (unsigned id : vlans)
                f += bytes("\x81\x00", 2) + char(id >> 8) + char(id);
            f += bytes("\x88\xb5", 2);
            // The multiplication binds tighter than the shift, so n is moved by whole bytes. With
            // width 2, 65534 is written ff fe in big-endian order and fe ff in little-endian;
            // higher bytes of n that do not fit the width are dropped.
            for (unsigned k = 0; k < width; ++k)
                f += char(n >> 8 * (bigEndian ? width - 1 - k : k));
            // Padding counts from the start of the number, not from its end: with one tag and
            // width 2 the first padding byte, at offset 20, is 2. The 64 bytes include the tags.
            while (f.size() < 64)
                f += char(f.size() - offset());
            return f;
        }

        // The inverse of frame() for the number alone. Bytes that a short frame lacks count as
        // zero instead of being read past its end; comparing the whole frame is what shows such a
        // frame up.
        std::uint64_t number(std::string const & frame) const
        {
            std::uint64_t n = 0;
            // The cast to unsigned char comes before the widening: where char is signed, a byte
            // such as 0xfe would otherwise extend its sign over all the higher bytes.
            for (unsigned k = 0; k < width && offset() + k < frame.size(); ++k)
                n |= std::uint64_t((unsigned char)frame[offset() + k])
                     << 8 * (bigEndian ? width - 1 - k : k);
            return n;
        }
    };

    // Both ends are included, and from > to gives an empty list. The upper end must stay below the
    // largest 64-bit value, or the loop condition could never become false.
    std::vector<std::uint64_t> numbers(std::uint64_t from, std::uint64_t to)
    {
        std::vector<std::uint64_t> v;
        for (std::uint64_t n = from; n <= to; ++n)
            v.push_back(n);
        return v;
    }

    // A member of one group on the default port, reading without waiting.
    class Receiver
    {
    public:
        // Throws nothing on a failed call; ok() tells whether the socket is bound and joined, and
        // has to be asked before the results mean anything.
        explicit Receiver(std::string const & group)
            : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0))
        {
            int const on = 1, buffer = 1 << 20;
            // Has to be set before bind, so that another socket on the same group and port does
            // not make the bind fail.
            setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            // Asks for 1 MiB, so that a burst can wait in the kernel between two calls of read().
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            sockaddr_in at = {};
            at.sin_family = AF_INET;
            at.sin_port = htons(lurkit::defaultPort);
            // Binding to the group's address rather than to any address keeps out datagrams for
            // other groups on the same port, such as those for the second Receiver of a test.
            inet_aton(group.c_str(), &at.sin_addr);
            // The interface is left zero, which lets the kernel choose it by its routes.
            ip_mreq join = {};
            join.imr_multiaddr = at.sin_addr;
            // The join is tried only after a successful bind; either failure leaves ok_ false.
            ok_ = bind(fd_, (sockaddr *)&at, sizeof at) == 0
                && setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
        }
        ~Receiver() { close(fd_); }

        bool ok() const { return ok_; }

        // Everything received so far.
        std::vector<std::string> const & read()
        {
            // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut.
            char buf[65536];
            ssize_t n;
            // An empty datagram returns 0 and is kept as an empty string; only -1, which an empty
            // queue gives on this non-blocking socket, ends the loop.
            while ((n = recv(fd_, buf, sizeof buf, 0)) >= 0)
                received_.emplace_back(buf, n);
            // The reference stays good and shows later arrivals, but a further read() may move the
            // elements and invalidate iterators.
            return received_;
        }

    private:
        int fd_;
        bool ok_ = false;
        std::vector<std::string> received_;
    };

    // A little-endian pcap of Ethernet frames.
    std::string pcap(std::vector<std::size_t> const & sizes)
    {
        // Lowest byte first whatever the host's order: 262144 becomes 00 00 04 00.
        auto le32 = [](std::uint32_t v) {
            std::string s;
            for (int k = 0; k < 4; ++k)
                s += char(v >> (8 * k));
            return s;
        };
        // Magic number of a little-endian capture with microsecond timestamps, then format version
        // 2.4.
        std::string file("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8);
        // Time zone and accuracy are zero, the snapshot length is 262144 and link type 1 means
        // Ethernet.
        file += le32(0) + le32(0) + le32(262144) + le32(1);
        for (std::size_t n : sizes) {
            // A zero timestamp, then captured and original length. Both are n, so no frame counts
            // as cut.
            file += le32(0) + le32(0) + le32(n) + le32(n);
            // n must be at least 12, as the unsigned subtraction would wrap below that. The cut to
            // n keeps the data in step with the length just written.
            file += frame(std::string(n - 12, 'x')).substr(0, n);
        }
        return file;
    }

}

TEST_F(LurkitE2E, feedReadsNumbersAsDecimalAndTakesTheUsualHabits)
{
    Process & lurkit = startJoined();
    std::string err, out;
    // Read as octal, these would be port 9444 and 8 frames; the ten records expected below exist
    // only if both are taken as decimal.
    EXPECT_EQ(0, feed({ "-p", "022344", "-c", "010" }, &err)) << err;
    // A cluster of short options with the value attached to the last, and a long option with its
    // value after an equals sign.
    EXPECT_EQ(0, feed({ "-vc3", "--port=22344" }, &err)) << err;
    // regex_match has to cover the whole text, so any further line on stderr fails too.
    EXPECT_TRUE(std::regex_match(err, std::regex("lurkit-feed: sent 3 datagrams in "
                                                 "[0-9]+\\.[0-9]{6} s, [0-9]+ datagrams/s\n")))
        << err;
    // The name is passed without its directory so that it starts with a hyphen; only the -- before
    // it makes it a file name rather than options.
    writeFile(path("-frames.pcap"), pcap({ 60, 61 }));
    EXPECT_EQ(0, feed({ "-g", "1", "--", "-frames.pcap" }, &err)) << err;
    std::vector<std::string> const frames = pcapFrames(path("-frames.pcap"));
    ASSERT_EQ(2u, frames.size());
    // Three runs into one file, in order. Each generated run starts again from 0.
    std::string const expected = generatedRecords(mac1, 10) + generatedRecords(mac1, 3)
                               + record(frames[0]) + record(frames[1]);
    EXPECT_TRUE(fileReaches(file1, expected.size()));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ(expected, readFile(path(file1)));
}

TEST_F(LurkitE2E, feedSendsToIPv6GroupsAndFromSources)
{
    LURKIT_NEED_VETH();
    Process & lurkit = start("", { "-i", "vorn0", "[ff15::7e:20]:5000",
                                   "198.18.0.2@232.1.1.5:5000" });
    // A datagram sent before the join would be lost for good, so both memberships must show first.
    // The kernel lists IPv6 groups as 32 hex digits without colons.
    ASSERT_TRUE(waitFor([&] {
        return joined("232.1.1.5")
            && readFile("/proc/net/igmp6").find("ff1500000000000000000000007e0020")
               != std::string::npos; })) << lurkit.errors();
    std::string err;
    EXPECT_EQ(0, feed({ "-i", "vorn1", "-g", "[fe80::2]@[ff15::7e:20]:5000", "-c", "3" }, &err))
        << err;
    // This source is not the one the monitor asked for. It sends first, so that datagrams wrongly
    // let through would already stand in the file: four records instead of two.
    EXPECT_EQ(0, feed({ "-i", "vorn1", "-g", "198.18.0.1@232.1.1.5:5000", "-c", "2" }, &err))
        << err;
    EXPECT_EQ(0, feed({ "-i", "vorn1", "-g", "198.18.0.2@232.1.1.5:5000", "-c", "2" }, &err))
        << err;
    // An IPv6 group maps to 33:33 followed by the last 32 bits of its address, here 007e:0020.
    std::string const six = generatedRecords(std::string("\x33\x33\x00\x7e\x00\x20", 6), 3);
    std::string const four = generatedRecords(std::string("\x01\x00\x5e\x01\x01\x05", 6), 2);
    EXPECT_TRUE(fileReaches("ff15--7e-20.txt", six.size()));
    EXPECT_TRUE(fileReaches("232.1.1.5.txt", four.size()));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ(six, readFile(path("ff15--7e-20.txt")));
    EXPECT_EQ(four, readFile(path("232.1.1.5.txt")));
}

TEST_F(LurkitE2E, feedRefusesBeforeSendingAnything)
{
    struct Case
    {
        std::vector<std::string> args;
        // 2 for a command line that makes no sense, which also prints the usage hint; 1 for an
        // interface or capture that fails, without the hint.
        int status;
        std::string error;
    };
    std::string const usage = "Try 'lurkit-feed --help' for more information.\n";
    // The frame too long comes second, behind one that could be sent, to show that the whole
    // capture is checked first. 65508 is one more than the 65535 bytes of an IPv4 packet less 20
    // for the IP and 8 for the UDP header.
    writeFile(path("long.pcap"), pcap({ 100, 65508, 100 }));
    writeFile(path("junk.pcap"), "this is no capture file at all");
    // 0 to 1000 are 1001 numbers, one above the limit. With -c 2000 all lie within the run, so
    // their count is the only thing to refuse.
    std::string many = "0";
    for (int n = 1; n <= 1000; ++n)
        many += "," + std::to_string(n);
    // Ranges follow the run asked for: width 1 from 254 with four numbers is 254, 255, 0, 1, so 2
    // lies outside it. A swap needs a successor, which the last number lacks. Width 8 needs 14 + 8
    // = 22 bytes, so size 21 is one short.
    Case const cases[] = {
        { { "-g", "127.0.0.1" }, 2, "group '127.0.0.1': 127.0.0.1 is not a multicast group" },
        { { "-g", "0" }, 2, "group '0': '0' is not an IPv4 or IPv6 address" },
        { { "-g", "ff02::1" }, 2, "group 'ff02::1': a link-local group needs --iface" },
        { { "-g", "[fe80::2]@[ff15::1]:5000" }, 2,
          "group '[fe80::2]@[ff15::1]:5000': a link-local source needs --iface" },
        { { "-p", "0" }, 2, "port '0' is not a number from 1 to 65535" },
        { { "-p", "0x5748" }, 2, "port '0x5748' is not a number from 1 to 65535" },
        { { "-c", "1e3" }, 2, "--count '1e3' is not a number from 0 to "
                              + std::to_string(~0ul) },
        { { "-r", "-1" }, 2, "--rate '-1' is not a number from 0 to 100000000" },
        { { "--ttl", "256" }, 2, "--ttl '256' is not a number from 0 to 255" },
        { { "-e", "0x8g00" }, 2, "--ethertype '0x8g00' is not a number from 0 to 0xffff" },
        { { "--vlan", "4096" }, 2, "--vlan '4096' is not a number from 0 to 4095" },
        { { "-c" }, 2, "option '--count' requires an argument" },
        { { "-x" }, 2, "unrecognized option '-x'" },
        { { "--rat", "x" }, 2, "--rate 'x' is not a number from 0 to 100000000" },
        { { "--se=1" }, 2,
          "option '--se' is ambiguous; possibilities: '--seq-width' '--seq-order' '--seed'" },
        { { "--no-loop=1" }, 2, "option '--no-loop' doesn't allow an argument" },
        { { "-i", "nonexist0" }, 1, "--iface nonexist0: no such interface" },
        { { path("long.pcap") }, 1, path("long.pcap") + ": frame 2 has 65508 bytes, more than"
                                    " one datagram holds (65507)" },
        { { path("none.pcap") }, 1, "cannot read capture " + path("none.pcap")
                                    + ": No such file or directory" },
        { { path("junk.pcap") }, 1, "cannot read capture " + path("junk.pcap")
                                    + ": unknown file format" },
        { { "--skip", "5x" }, 2, "--skip '5x' is not a number from 0 to 4294967295" },
        { { "--skip", "1,,2", "-c", "3" }, 2, "--skip '' is not a number from 0 to 4294967295" },
        { { "--skip", many, "-c", "2000" }, 2, "--skip: at most 1000 numbers" },
        { { "--seq-width", "3" }, 2, "--seq-width '3' is not 1, 2, 4 or 8" },
        { { "--seq-order", "me" }, 2, "--seq-order 'me' is not be or le" },
        { { "--seq-width", "1", "--start", "256" }, 2,
          "--start '256' is not a number from 0 to 255" },
        { { "--seq-width", "2", "--dup", "65536" }, 2,
          "--dup '65536' is not a number from 0 to 65535" },
        { { "--loss", "100.5" }, 2,
          "--loss '100.5' is not a percentage from 0 to 100 with at most 6 decimals" },
        { { "--loss", "1.1234567" }, 2,
          "--loss '1.1234567' is not a percentage from 0 to 100 with at most 6 decimals" },
        { { "--seed", "1" }, 2, "--seed is for --loss" },
        { { "-c", "3", "--skip", "3" }, 2, "--skip 3: the run goes from 0 to 2" },
        { { "--seq-width", "1", "--start", "254", "-c", "4", "--dup", "2" }, 2,
          "--dup 2: the run goes from 254 to 1" },
        { { "-c", "0", "--dup", "0" }, 2, "--dup 0: the run has no numbers" },
        { { "-c", "3", "--swap", "2" }, 2,
          "--swap 2: 3 does not follow it; the run goes from 0 to 2" },
        { { "-c", "5", "--swap", "1,2" }, 2, "--swap 1 and 2 overlap" },
        { { "-c", "3", "--skip", "1", "--dup", "1" }, 2, "--skip and --dup both name 1" },
        { { "--seq-width", "8", "-s", "21" }, 2,
          "--size: a frame needs at least 22 bytes for its headers and sequence number" },
        { { "--start", "1", path("long.pcap") }, 2,
          "--start is for generated frames, not a capture" },
    };
    // Started ahead of the cases, so that anything they did send would be recorded before the
    // marker.
    Process & lurkit = startJoined();
    for (Case const & c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::string err;
        EXPECT_EQ(c.status, feed(c.args, &err));
        // Compared whole, so a second message or a missing hint fails as well.
        EXPECT_EQ("lurkit-feed: " + c.error + "\n" + (c.status == 2 ? usage : ""), err);
    }
    // Nothing of the above reached the monitor: the marker is all there is.
    std::string const marker = frame(bytes("\x08\x00", 2) + "marker");
    Sender().send(group1, marker);
    EXPECT_TRUE(fileReaches(file1, record(marker).size()));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ(record(marker), readFile(path(file1)));
    EXPECT_EQ("", readFile(path(file2)));
}

TEST_F(LurkitE2E, feedPrintsItsVersion)
{
    for (std::string const option : { "-V", "--version" }) {
        SCOPED_TRACE(option);
        std::string err, out;
        EXPECT_EQ(0, feed({ option }, &err, &out));
        // The literals are joined at compile time, so LURKIT_VERSION has to be a string literal
        // itself.
        EXPECT_EQ("lurkit-feed " LURKIT_VERSION "\n", out);
        EXPECT_EQ("", err);
    }
}

namespace {

    // Runs the feed against plain sockets instead of the monitor, so that tests see single
    // datagrams, in order, for each group.
    class FeedE2E : public LurkitE2E
    {
    protected:
        // What groups 1 and 2 receive from lurkit-feed run with args: everything before
        // a marker sent once `expected` datagrams have come and the feed has ended.
        std::array<std::vector<std::string>, 2> receive(std::vector<std::string> args,
                                                        std::size_t expected)
        {
            // Both must have joined before the feed starts, or its first datagrams would be
            // missed.
            Receiver one(group1), two(group2);
            EXPECT_TRUE(one.ok() && two.ok()) << std::strerror(errno);
            args.insert(args.begin(), LURKIT_FEED_BINARY);
            Process feed(args, dir_, base_ + "/feed" + std::to_string(feeds_++));
            // Polling also empties the kernel's queues while the feed runs. With expected = 0 it
            // holds at once, and the end is then found by the feed's exit and the marker alone.
            EXPECT_TRUE(waitFor([&] { return one.read().size() + two.read().size() >= expected; }));
            // The markers may go out only after the feed has ended; otherwise its own datagrams
            // could follow them and be left out of the result.
            EXPECT_EQ(0, feed.wait()) << feed.errors();
            std::string const marker = "marker";
            Sender sender;
            sender.send(group1, marker);
            sender.send(group2, marker);
            std::array<Receiver *, 2> const receivers = { &one, &two };
            std::array<std::vector<std::string>, 2> got;
            for (std::size_t g = 0; g < 2; ++g) {
                // A reference, not a copy: it has to see what the later read() calls add.
                auto const & all = receivers[g]->read();
                // Searched afresh each time, because read() may reallocate the vector and leave an
                // older iterator dangling.
                auto end = [&] { return std::find(all.begin(), all.end(), marker); };
                EXPECT_TRUE(waitFor([&] { receivers[g]->read(); return end() != all.end(); }));
                // Datagrams beyond the expected count are kept too, so a surplus shows up in the
                // caller's comparison.
                got[g].assign(all.begin(), end());
            }
            return got;
        }
    };

    std::string joined(std::vector<std::string> const & args)
    {
        std::string text;
        for (std::string const & a : args)
            text += (text.empty() ? "" : " ") + a;
        return text;
    }

}

TEST_F(FeedE2E, sendsTheSequenceNumbersAsked)
{
    struct Case
    {
        std::vector<std::string> args;
        std::vector<std::uint64_t> one, two;    // the numbers groups 1 and 2 receive, in order
        Layout layout;
    };
    std::uint64_t const top4 = 4294967295u;
    std::uint64_t const top8 = std::numeric_limits<std::uint64_t>::max();
    // A byte's numbers come round again after 255.
    std::vector<std::uint64_t> round = numbers(2, 255);
    // For 258 numbers of one byte with 1 skipped: the run is 0 to 255, 0, 1, and the skip takes
    // out both 1s. That leaves 0, 2 to 255 and 0, in all 256 datagrams.
    round.insert(round.begin(), 0);
    round.push_back(0);
    // A repeat travels with its number: swapping 3 and 4 while doubling 3 gives 4, 3, 3. Groups
    // take turns by place in the run, and a skipped number still uses up its turn: with 2 skipped
    // and 3 swapped, the places hold 0, 1, nothing, 4, 3, 5, so group 1 gets 0 and 3, group 2 gets
    // 1, 4 and 5. A repeat goes to the same group as its original and takes no turn.
    Case const cases[] = {
        { { "-c", "4" }, { 0, 1, 2, 3 }, {}, {} },
        { { "-c", "6", "--skip", "2" }, { 0, 1, 3, 4, 5 }, {}, {} },
        { { "-c", "8", "--skip=1,3", "--skip", "6" }, { 0, 2, 4, 5, 7 }, {}, {} },
        { { "-c", "4", "--dup", "1,3" }, { 0, 1, 1, 2, 3, 3 }, {}, {} },
        { { "-c", "5", "--swap", "1" }, { 0, 2, 1, 3, 4 }, {}, {} },
        { { "-c", "6", "--swap", "0,3", "--dup", "3", "--skip", "5" }, { 1, 0, 2, 4, 3, 3 }, {},
          {} },
        { { "-c", "3", "--skip", "0,1,2" }, {}, {}, {} },
        { { "-c", "3", "--loss", "0" }, { 0, 1, 2 }, {}, {} },
        { { "-c", "3", "--loss", "100", "--seed", "5" }, {}, {}, {} },
        { { "--start", "4294967294", "-c", "4" }, { top4 - 1, top4, 0, 1 }, {}, {} },
        { { "--seq-width", "1", "--start", "254", "-c", "4", "--swap", "255" },
          { 254, 0, 255, 1 }, {}, { 1, true, {} } },
        { { "--seq-width", "1", "-c", "258", "--skip", "1" }, round, {}, { 1, true, {} } },
        { { "--seq-width", "2", "--seq-order", "le", "--start", "65534", "-c", "3" },
          { 65534, 65535, 0 }, {}, { 2, false, {} } },
        { { "--seq-width", "8", "--start", std::to_string(top8), "-c", "2", "--dup", "0" },
          { top8, 0, 0 }, {}, { 8, true, {} } },
        { { "--seq-width", "8", "--seq-order", "le", "--start", "258", "-c", "2" },
          { 258, 259 }, {}, { 8, false, {} } },
        { { "--vlan", "5", "--seq-width", "2", "-c", "2" }, { 0, 1 }, {}, { 2, true, { 5 } } },
        { { "-g", "both", "-c", "6", "--skip", "2", "--swap", "3" }, { 0, 3 }, { 1, 4, 5 }, {} },
        { { "-g", "2", "-g", "1", "-c", "3", "--dup", "1" }, { 1, 1 }, { 0, 2 }, {} },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(joined(c.args));
        // The sum over both groups tells receive() how long to wait.
        auto const got = receive(c.args, c.one.size() + c.two.size());
        std::vector<std::uint64_t> const * const expected[] = { &c.one, &c.two };
        for (std::size_t g = 0; g < 2; ++g) {
            std::string const mac = macOf(g == 0 ? group1 : group2);
            std::vector<std::uint64_t> seen;
            for (std::string const & f : got[g])
                seen.push_back(c.layout.number(f));
            // The numbers are compared first, as a difference in order is easiest to read there.
            EXPECT_EQ(*expected[g], seen) << "group " << g + 1;
            // Each frame is then rebuilt from the number read out of it, which checks all its
            // other bytes: addresses, tags, ethertype and padding.
            for (std::size_t k = 0; k < got[g].size(); ++k)
                EXPECT_EQ(c.layout.frame(mac, seen[k]), got[g][k]) << "group " << g + 1;
        }
    }
}

TEST_F(FeedE2E, losesTheNumbersItsSeedSays)
{
    auto run = [&](std::string const & seed, std::vector<std::string> more = {}) {
        std::vector<std::string> args = { "-c", "40", "--loss", "50", "--seed", seed };
        args.insert(args.end(), more.begin(), more.end());
        // How many of the 40 get through is not known beforehand, so nothing is expected and the
        // marker alone closes the list.
        auto const got = receive(args, 0);
        std::vector<std::uint64_t> seen;
        for (std::string const & f : got[0])
            seen.push_back(Layout().number(f));
        return seen;
    };
    std::vector<std::uint64_t> const seven = run("7");
    // Strictly between none and all, so that a loss of 50 percent is seen to drop some and keep
    // some.
    EXPECT_LT(0u, seven.size());
    EXPECT_GT(40u, seven.size());
    EXPECT_TRUE(std::is_sorted(seven.begin(), seven.end()));
    // Sorted and without equal neighbours means strictly rising: losses neither reorder nor
    // repeat.
    EXPECT_EQ(seven.end(), std::adjacent_find(seven.begin(), seven.end()));
    EXPECT_LT(seven.back(), 40u);
    EXPECT_EQ(seven, run("7"));
    EXPECT_NE(seven, run("8"));
    // What else is asked does not move the losses.
    ASSERT_FALSE(seven.empty());
    // The number skipped is one that had survived, so exactly it must vanish. If skipping it
    // shifted the random choices, other numbers would change as well.
    EXPECT_EQ(std::vector<std::uint64_t>(seven.begin() + 1, seven.end()),
              run("7", { "--skip", std::to_string(seven[0]) }));
}

TEST_F(FeedE2E, countsTheDatagramsThatGoOut)
{
    std::string err;
    // Five numbers, less one skipped, plus two repeats: 0, 2, 2, 3, 3, 4 are six datagrams.
    EXPECT_EQ(0, feed({ "-v", "-c", "5", "--skip", "1", "--dup", "2,3" }, &err));
    // Only the start of the line is fixed; the time and rate after it differ from run to run.
    EXPECT_EQ(0u, err.find("lurkit-feed: sent 6 datagrams in ")) << err;
}
