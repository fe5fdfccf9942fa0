// --raw end to end: datagrams that are plain UDP payloads (here RTP-like, a 16-bit
// sequence number at byte 2 that wraps and then skips two) as text, JSON lines and a pcap
// file that tcpdump decodes as the UDP packets they came in. Multicast: run only inside
// tools/netns-run (IPv6 over its veth pair).

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"
#include "Examples/Lurkit/testing/JsonLines.hpp"
#include "Examples/Lurkit/testing/MetricsReader.hpp"

#include <cstdio>
#include <regex>

using namespace lurkit::e2e;

namespace {

    using lurkit::reference::hexdump;
    using lurkit::reference::sizeLine;

    // A sender bound to from, sending through via ("": as the routes say).
    class PayloadSender
    {
    public:
        // The port is left 0 in the zeroed address, so bind takes a free one, and getsockname
        // reads it back for port(). An empty via gives index 0, which leaves the choice of
        // interface to the routes. The index is used for IPv6 alone.
        PayloadSender(bool six, std::string const & from, std::string const & via)
            : six_(six), fd_(socket(six ? AF_INET6 : AF_INET, SOCK_DGRAM, 0)),
              index_(via.empty() ? 0 : if_nametoindex(via.c_str()))
        {
            int const one = 1;
            if (six_) {
                // One hop keeps the datagrams on the link. Both IPv6 multicast options take an
                // int-sized value, the second being the index of the outgoing interface.
                setsockopt(fd_, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &one, sizeof one);
                setsockopt(fd_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index_, sizeof index_);
                sockaddr_in6 local = {};
                local.sin6_family = AF_INET6;
                // A link-local address such as fe80::2 means nothing without its interface: bind
                // refuses it when the scope id is 0.
                local.sin6_scope_id = index_;
                inet_pton(AF_INET6, from.c_str(), &local.sin6_addr);
                EXPECT_EQ(0, bind(fd_, (sockaddr *)&local, sizeof local)) << std::strerror(errno);
                socklen_t n = sizeof local;
                getsockname(fd_, (sockaddr *)&local, &n);
                port_ = ntohs(local.sin6_port);
            } else {
                setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &one, sizeof one);
                sockaddr_in local = {};
                local.sin_family = AF_INET;
                inet_pton(AF_INET, from.c_str(), &local.sin_addr);
                EXPECT_EQ(0, bind(fd_, (sockaddr *)&local, sizeof local)) << std::strerror(errno);
                socklen_t n = sizeof local;
                getsockname(fd_, (sockaddr *)&local, &n);
                port_ = ntohs(local.sin_port);
            }
        }
        ~PayloadSender() { close(fd_); }

        unsigned port() const { return port_; }

        // One call makes one datagram. The group is parsed in the family chosen at construction,
        // so an IPv4 group needs a sender made with six false.
        void send(std::string const & group, unsigned port, std::string const & data)
        {
            ssize_t sent;
            if (six_) {
                sockaddr_in6 to = {};
                to.sin6_family = AF_INET6;
                to.sin6_port = htons(port);
                to.sin6_scope_id = index_;
                inet_pton(AF_INET6, group.c_str(), &to.sin6_addr);
                sent = sendto(fd_, data.data(), data.size(), 0, (sockaddr *)&to, sizeof to);
            } else {
                sockaddr_in to = {};
                to.sin_family = AF_INET;
                to.sin_port = htons(port);
                inet_pton(AF_INET, group.c_str(), &to.sin_addr);
                sent = sendto(fd_, data.data(), data.size(), 0, (sockaddr *)&to, sizeof to);
            }
            // sendto gives -1 on failure, so the size is cast to the signed type before the two
            // are compared.
            EXPECT_EQ(ssize_t(data.size()), sent) << std::strerror(errno);
        }

    private:
        bool six_;
        int fd_;
        unsigned index_;
        unsigned port_ = 0;
    };

    // Whether this namespace is a member of group, IPv4 or IPv6.
    bool member(std::string const & group)
    {
        // A colon appears in IPv6 addresses and never in dotted IPv4 ones, so it alone picks the
        // branch.
        if (group.find(':') == std::string::npos)
            return joined(group);
        in6_addr a;
        inet_pton(AF_INET6, group.c_str(), &a);
        std::string hex;
        char two[3];
        for (unsigned char b : a.s6_addr) {
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        // The kernel lists IPv6 groups as 32 lower-case hex digits without colons. ff15::7e:30 is
        // therefore looked for as ff15, twenty zeros, then 007e0030, which is what the loop above
        // spells out from the 16 address bytes.
        return readFile("/proc/net/igmp6").find(hex) != std::string::npos;
    }

    // An RTP-like payload: version 2, type 96, the number, timestamp 1234, a source id,
    // then some text.
    std::string rtp(unsigned number)
    {
        // Lengths are passed with the literals because one with zero bytes in it would otherwise
        // end at the first of them.
        std::string p = bytes("\x80\x60", 2);
        // High byte first, as on the wire: 65534 gives ff fe at bytes 2 and 3, where --seq=2:2
        // looks for it.
        p += char(number >> 8);
        p += char(number & 0xff);
        // These 8 bytes bring the header to 12. With "payload " and the digits after it,
        // rtp(65534) is 25 bytes long and rtp(0) is 21.
        p += bytes("\x00\x00\x04\xd2\x12\x34\x56\x78", 8);
        return p + "payload " + std::to_string(number);
    }

    // Wraps past 65535, then skips 1 and 2.
    unsigned const numbers[] = { 65534, 65535, 0, 3 };

    // The loop takes unsigned chars so that a byte such as 0x80 is not widened to ffffff80, of
    // which the three-char buffer would keep "ff".
    std::string hexOf(std::string const & b)
    {
        std::string h;
        char two[3];
        for (unsigned char c : b) {
            std::snprintf(two, sizeof two, "%02x", c);
            h += two;
        }
        return h;
    }

    // Gives nullptr when neither place holds an executable tcpdump. Callers test for that before
    // they use tcpdumpReading, which makes a string of the result.
    char const * tcpdumpPath()
    {
        for (char const * p : { "/usr/bin/tcpdump", "/usr/sbin/tcpdump" })
            if (access(p, X_OK) == 0)
                return p;
        return nullptr;
    }

    // What a command writes to standard output.
    std::string commandOutput(std::string const & command)
    {
        std::string out;
        if (FILE * p = popen(command.c_str(), "r")) {
            char block[4096];
            // Reads to the end of the pipe and appends by count, so zero bytes in the output are
            // kept. If popen fails the result is empty.
            for (std::size_t n; (n = fread(block, 1, sizeof block, p)) > 0;)
                out.append(block, n);
            pclose(p);
        }
        return out;
    }

    // tcpdump's reading of a capture: the packets' headers (checksums verified), then the
    // same packets decoded as RTP.
    std::string tcpdumpReading(std::string const & path)
    {
        // Needs tcpdumpPath() to have found something, since a std::string cannot be made from a
        // null pointer.
        std::string const t = tcpdumpPath();
        // Without times (-t) and names (-nn) the text depends on the packets alone. The second run
        // needs -T rtp because nothing in a packet to port 5000 tells tcpdump to decode it as RTP.
        // Standard error is dropped to keep tcpdump's own remarks out of the comparison.
        return commandOutput(t + " -t -nn -vv -r '" + path + "' 2>/dev/null")
             + commandOutput(t + " -t -nn -T rtp -r '" + path + "' 2>/dev/null");
    }

    // The JSON lines with each time replaced by T, each line checked to be JSON first.
    std::string timeless(std::string const & lines)
    {
        std::istringstream in(lines);
        std::string out;
        // Compiled once for all calls. The pattern wants nine digits of fraction and a Z, so a
        // time in another form is left in place and shows up as a difference in the caller's
        // comparison.
        static std::regex const time("\"time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                                     "[0-9]{2}\\.[0-9]{9}Z\"");
        for (std::string l; std::getline(in, l);) {
            // The check comes before the replacement, because "time":T without quotes is no longer
            // JSON.
            EXPECT_NO_THROW(lurkit::test::parseJsonLine(l)) << l;
            out += std::regex_replace(l, time, "\"time\":T") + "\n";
        }
        return out;
    }

    // How the file a case names becomes the text that is compared: unchanged, through timeless(),
    // or through tcpdumpReading().
    enum class Reading { asIs, json, tcpdump };

    // What the expected text depends on but is known only while a case runs, above all the
    // sender's port, which the kernel picks at bind.
    struct Expect
    {
        std::string group;              // what the sender sends to
        unsigned port;
        std::string source;             // the sender's label
        std::string sourceAddress;
        unsigned sourcePort;
    };

}

TEST_F(LurkitE2E, rawPayloadsInEveryFormat)
{
    LURKIT_NEED_VETH();
    std::string const g = LURKIT_GROUP_PREFIX ".1";
    std::string const g6 = "ff15::7e:30";
    using Make = std::string (*)(Expect const & e);
    struct Case
    {
        char const * what;
        std::vector<std::string> args;  // besides --raw, the group and -c
        bool six;
        // An IPv4 group names its file as it stands, while the colons of an IPv6 group become
        // dashes: ff15::7e:30 is expected in ff15--7e-30.pcap.
        std::string file;
        Reading reading;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing. The text is built by calling it after sending, once the source port is known.
        Make expected;
    };
    Case const cases[] = {
        { "text: marks and head lines, the payload block only",
          { "-S", "--seq=2:2", "--mark-gaps" }, false, g + ".txt", Reading::asIs,
          [](Expect const & e) {
              std::string t;
              for (unsigned n : numbers) {
                  // The step from 65535 to 0 is a wrap and earns no mark. From 0 to 3 the numbers
                  // 1 and 2 are missing, and the mark stands before the record that revealed the
                  // gap.
                  if (n == 3)
                      t += "Missing: 2 datagrams (sequence 1 to 2)\n\n";
                  t += "Source: " + e.source + "\nPayload:\n" + sizeLine(rtp(n).size())
                     + hexdump(rtp(n)) + "\n\n";
              }
              return t;
          } },
        { "text cut at the snap length, as frames are",
          { "--snaplen", "16" }, false, g + ".txt", Reading::asIs,
          [](Expect const &) {
              std::string t;
              for (unsigned n : numbers) {
                  // The size line still gives the full length. The 25 bytes of rtp(65534) leave
                  // out 9, the 21 bytes of rtp(3) leave out 5.
                  std::size_t const left = rtp(n).size() - 16;
                  t += "Payload:\n" + sizeLine(rtp(n).size()) + hexdump(rtp(n).substr(0, 16))
                     + "  left out      : " + std::to_string(left) + " bytes\n\n\n";
              }
              return t;
          } },
        { "JSON: no key of a frame's headers, the sequence number as seq",
          { "--format=json", "--seq=2:2", "--mark-gaps" }, false, g + ".jsonl", Reading::json,
          [](Expect const & e) {
              // Shared by the record lines and the missing event, in both of which it directly
              // follows the time, hence the leading comma.
              std::string const head = ",\"group\":\"" + e.group + "\",\"port\":"
                                     + std::to_string(e.port) + ",\"source\":\"" + e.source + "\"";
              std::string t;
              for (unsigned n : numbers) {
                  if (n == 3)
                      t += "{\"event\":\"missing\",\"time\":T" + head
                         + ",\"count\":2,\"first\":1,\"last\":2}\n";
                  t += "{\"time\":T" + head + ",\"size\":" + std::to_string(rtp(n).size())
                     + ",\"seq\":" + std::to_string(n) + ",\"hex\":\"" + hexOf(rtp(n)) + "\"}\n";
              }
              return t;
          } },
        { "pcap of IPv4 packets", { "-w", "--format=none" }, false, g + ".pcap", Reading::tcpdump,
          [](Expect const & e) {
              // Kept apart because tcpdumpReading runs tcpdump twice: all the header readings come
              // first, then all the RTP ones.
              std::string headers, rtps;
              for (unsigned n : numbers) {
                  std::string const path = e.sourceAddress + "." + std::to_string(e.sourcePort)
                                         + " > " + e.group + "." + std::to_string(e.port) + ": ";
                  // The IPv4 length counts its own 20-byte header and the 8 bytes of UDP, so the
                  // 25 bytes of rtp(65534) are shown as 53.
                  headers += "IP (tos 0x0, ttl 64, id 0, offset 0, flags [DF], proto UDP (17), length "
                           + std::to_string(28 + rtp(n).size()) + ")\n    " + path
                           + "[udp sum ok] UDP, length " + std::to_string(rtp(n).size()) + "\n";
                  // tcpdump gives the length behind the 12-byte RTP header, 13 for rtp(65534),
                  // then the payload type, the sequence number and the timestamp.
                  rtps += "IP " + path + "udp/rtp " + std::to_string(rtp(n).size() - 12) + " c96  "
                        + std::to_string(n) + " 1234\n";
              }
              return headers + rtps;
          } },
        { "pcap of IPv6 packets", { "-w", "--format=none", "-i", "vorn0" }, true, "ff15--7e-30.pcap",
          Reading::tcpdump,
          [](Expect const & e) {
              std::string headers, rtps;
              for (unsigned n : numbers) {
                  std::string const path = e.sourceAddress + "." + std::to_string(e.sourcePort)
                                         + " > " + e.group + "." + std::to_string(e.port) + ": ";
                  // Unlike the IPv4 length, the IPv6 payload length leaves out the 40-byte IP
                  // header: 8 bytes of UDP and 25 of data make 33.
                  headers += "IP6 (hlim 64, next-header UDP (17) payload length: "
                           + std::to_string(8 + rtp(n).size()) + ") " + path
                           + "[udp sum ok] UDP, length " + std::to_string(rtp(n).size()) + "\n";
                  rtps += "IP6 " + path + "udp/rtp " + std::to_string(rtp(n).size() - 12) + " c96  "
                        + std::to_string(n) + " 1234\n";
              }
              return headers + rtps;
          } },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reading == Reading::tcpdump && !tcpdumpPath())
            LURKIT_CANNOT_HERE("tcpdump is not installed (tools/install-deps installs it)");
        // The case's index, which needs c to be a reference into the array. A directory for each
        // case keeps apart files of the same name, as the first two cases write.
        std::string const run = base_ + "/" + std::to_string(&c - cases);
        ASSERT_EQ(0, mkdir(run.c_str(), 0755));
        std::string const group = c.six ? g6 : g;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--raw");
        args.push_back("-c");
        // The count makes the run end by itself after the last datagram, so the wait below needs
        // no signal.
        args.push_back(std::to_string(std::size(numbers)));
        // The brackets part the colons of an IPv6 address from the one before the port.
        args.push_back((c.six ? "[" + group + "]" : group) + ":5000");
        Process & lurkit = start(run, args);
        // A multicast datagram sent before the group is joined is lost for good, and the run would
        // then wait for its fourth one without end.
        ASSERT_TRUE(waitFor([&] { return member(group); })) << lurkit.errors();

        PayloadSender sender(c.six, c.six ? "fe80::2" : "127.0.0.1", c.six ? "vorn1" : "");
        for (unsigned n : numbers)
            sender.send(group, 5000, rtp(n));
        EXPECT_EQ(0, lurkit.wait());
        EXPECT_EQ("", lurkit.errors());

        Expect e;
        e.group = group;
        e.port = 5000;
        e.sourceAddress = c.six ? "fe80::2" : "127.0.0.1";
        e.sourcePort = sender.port();
        e.source = (c.six ? "[fe80::2]:" : "127.0.0.1:") + std::to_string(sender.port());
        std::string const file = run + "/" + c.file;
        std::string const got = c.reading == Reading::json ? timeless(readFile(file))
                              : c.reading == Reading::tcpdump ? tcpdumpReading(file)
                              : readFile(file);
        EXPECT_EQ(c.expected(e), got);
        if (c.reading == Reading::tcpdump) {
            // Behind the headers, the payloads as sent.
            std::vector<std::string> const frames = pcapFrames(file);
            // An assertion that ends the test, because the loop below indexes numbers by the
            // frame's position.
            ASSERT_EQ(std::size(numbers), frames.size());
            for (std::size_t k = 0; k < frames.size(); ++k)
                EXPECT_EQ(rtp(numbers[k]), frames[k].substr(c.six ? 48 : 28));
        }
    }
}

// --append onto a capture: only one of the same link type, Ethernet frames or IP packets;
// one of the other is refused by name before anything is joined, and stays as it was.
TEST_F(LurkitE2E, rawAppendsOnlyToACaptureOfIpPackets)
{
    std::string const g = LURKIT_GROUP_PREFIX ".1";
    std::string const capture = g + ".pcap";
    struct Case
    {
        char const * what;
        bool firstRaw;
        bool thenRaw;
        bool refused;
    };
    Case const cases[] = {
        { "IP packets after IP packets", true, true, false },
        { "IP packets after Ethernet frames", false, true, true },
        { "Ethernet frames after IP packets", true, false, true },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        std::string const run = base_ + "/" + std::to_string(&c - cases);
        ASSERT_EQ(0, mkdir(run.c_str(), 0755));
        // Options are put in front of the fixed arguments, so raw and append together give -a
        // --raw -w and so on. The count of 1 ends each successful run after its datagram.
        auto args = [&](bool raw, bool append) {
            std::vector<std::string> a = { "-w", "--format=none", "-c", "1", g + ":5000" };
            if (raw)
                a.insert(a.begin(), "--raw");
            if (append)
                a.insert(a.begin(), "-a");
            return a;
        };
        PayloadSender sender(false, "127.0.0.1", "");
        Process & first = start(run, args(c.firstRaw, false));
        ASSERT_TRUE(waitFor([&] { return joined(g); })) << first.errors();
        sender.send(g, 5000, rtp(1));
        ASSERT_EQ(0, first.wait()) << first.errors();
        // Taken once the first run has ended, so that its file is complete and a refused second
        // run can be held against it byte by byte.
        std::string const before = readFile(run + "/" + capture);
        // If the first run's membership still showed, the wait for the second run's join would be
        // met at once and the next datagram sent too early.
        ASSERT_TRUE(waitFor([&] { return !joined(g); }));

        Process & then = start(run, args(c.thenRaw, true));
        if (c.refused) {
            EXPECT_EQ(1, then.wait());
            // The message has to name the capture; its wording is left open here.
            EXPECT_NE(std::string::npos, then.errors().find(capture + ": ")) << then.errors();
            EXPECT_EQ(before, readFile(run + "/" + capture));
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return joined(g); })) << then.errors();
        sender.send(g, 5000, rtp(2));
        EXPECT_EQ(0, then.wait());
        EXPECT_EQ("", then.errors());
        // Both payloads in order, each behind 28 bytes of IPv4 and UDP headers, show that the
        // second run continued the file and did not start it anew.
        std::vector<std::string> const frames = pcapFrames(run + "/" + capture);
        ASSERT_EQ(2u, frames.size());
        EXPECT_EQ(rtp(1), frames[0].substr(28));
        EXPECT_EQ(rtp(2), frames[1].substr(28));
    }
}
