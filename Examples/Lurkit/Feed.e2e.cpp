// lurkit-feed's command line, end to end against a running monitor: decimal numbers,
// the option habits, IPv6 and source addresses, and every refusal before anything is
// sent. Multicast: run only inside tools/netns-run.

#include "Examples/Lurkit/e2e.hpp"

#include <regex>

using namespace lurkit::e2e;

namespace {

    // The k-th generated frame of 64 bytes for a group's MAC address, untagged.
    std::string generated(std::string const & mac, unsigned long k)
    {
        std::string f = mac + std::string("\x02\x00\x00\x00\x00\x01\x88\xb5", 8);
        for (int b = 24; b >= 0; b -= 8)
            f += char(k >> b);
        while (f.size() < 64)
            f += char(f.size() - 14);
        return f;
    }

    std::string generatedRecords(std::string const & mac, unsigned long n)
    {
        std::string text;
        for (unsigned long k = 0; k < n; ++k)
            text += record(generated(mac, k));
        return text;
    }

    std::string const mac1("\x01\x00\x5e\x7b\xf0\x01", 6);

    // A little-endian pcap of Ethernet frames.
    std::string pcap(std::vector<std::size_t> const & sizes)
    {
        auto le32 = [](std::uint32_t v) {
            std::string s;
            for (int k = 0; k < 4; ++k)
                s += char(v >> (8 * k));
            return s;
        };
        std::string file("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8);
        file += le32(0) + le32(0) + le32(262144) + le32(1);
        for (std::size_t n : sizes) {
            file += le32(0) + le32(0) + le32(n) + le32(n);
            file += frame(std::string(n - 12, 'x')).substr(0, n);
        }
        return file;
    }

}

TEST_F(LurkitE2E, feedReadsNumbersAsDecimalAndTakesTheUsualHabits)
{
    Process & lurkit = startJoined();
    std::string err, out;
    EXPECT_EQ(0, feed({ "-p", "022344", "-c", "010" }, &err)) << err;
    EXPECT_EQ(0, feed({ "-vc3", "--port=22344" }, &err)) << err;
    EXPECT_TRUE(std::regex_match(err, std::regex("lurkit-feed: sent 3 datagrams in "
                                                 "[0-9]+\\.[0-9]{6} s, [0-9]+ datagrams/s\n")))
        << err;
    writeFile(path("-frames.pcap"), pcap({ 60, 61 }));
    EXPECT_EQ(0, feed({ "-g", "1", "--", "-frames.pcap" }, &err)) << err;
    std::vector<std::string> const frames = pcapFrames(path("-frames.pcap"));
    ASSERT_EQ(2u, frames.size());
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
    ASSERT_TRUE(waitFor([&] {
        return joined("232.1.1.5")
            && readFile("/proc/net/igmp6").find("ff1500000000000000000000007e0020")
               != std::string::npos; })) << lurkit.errors();
    std::string err;
    EXPECT_EQ(0, feed({ "-i", "vorn1", "-g", "[fe80::2]@[ff15::7e:20]:5000", "-c", "3" }, &err))
        << err;
    EXPECT_EQ(0, feed({ "-i", "vorn1", "-g", "198.18.0.1@232.1.1.5:5000", "-c", "2" }, &err))
        << err;
    EXPECT_EQ(0, feed({ "-i", "vorn1", "-g", "198.18.0.2@232.1.1.5:5000", "-c", "2" }, &err))
        << err;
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
        int status;
        std::string error;
    };
    std::string const usage = "Try 'lurkit-feed --help' for more information.\n";
    writeFile(path("long.pcap"), pcap({ 100, 65508, 100 }));
    writeFile(path("junk.pcap"), "this is no capture file at all");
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
        { { "-i", "nonexist0" }, 1, "--iface nonexist0: no such interface" },
        { { path("long.pcap") }, 1, path("long.pcap") + ": frame 2 has 65508 bytes, more than"
                                    " one datagram holds (65507)" },
        { { path("none.pcap") }, 1, "cannot read capture " + path("none.pcap")
                                    + ": No such file or directory" },
        { { path("junk.pcap") }, 1, "cannot read capture " + path("junk.pcap")
                                    + ": unknown file format" },
    };
    Process & lurkit = startJoined();
    for (Case const & c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::string err;
        EXPECT_EQ(c.status, feed(c.args, &err));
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
        EXPECT_EQ("lurkit-feed " LURKIT_VERSION "\n", out);
        EXPECT_EQ("", err);
    }
}
