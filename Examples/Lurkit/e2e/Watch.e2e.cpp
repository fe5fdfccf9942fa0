// Watching groups more closely, end to end: a port shared with other programs (--reuse),
// a group on an interface of its own, each record's sender (-S) and the counters per
// sender, sequence numbers (--seq, --mark-gaps) and the alerts on standard error.
// Multicast: run only inside tools/netns-run.

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"

#include <map>
#include <poll.h>
#include <pty.h>
#include <regex>

using namespace lurkit::e2e;

namespace {

    std::string const port = std::to_string(lurkit::defaultPort);

    // Sockets of this namespace that are members of group on dev: the users of
    // /proc/net/igmp6 or /proc/net/igmp.
    unsigned members(std::string const & group, std::string const & dev = "lo")
    {
        if (group.find(':') != std::string::npos) {
            in6_addr a;
            inet_pton(AF_INET6, group.c_str(), &a);
            std::string hex;
            char two[3];
            for (unsigned char b : a.s6_addr) {
                std::snprintf(two, sizeof two, "%02x", b);
                hex += two;
            }
            std::istringstream lines(readFile("/proc/net/igmp6"));
            for (std::string line; std::getline(lines, line);) {
                std::istringstream f(line);
                std::string idx, name, address;
                unsigned users = 0;
                if (f >> idx >> name >> address >> users && name == dev && address == hex)
                    return users;
            }
            return 0;
        }
        std::istringstream lines(readFile("/proc/net/igmp"));
        std::string line, current;
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            if (!line.empty() && line[0] != '\t') {
                std::string idx;
                f >> idx >> current;
                continue;
            }
            std::string address;
            unsigned users = 0;
            if (current == dev && f >> address >> users && address == hexAddress(group))
                return users;
        }
        return 0;
    }

    sockaddr_in address(std::string const & ip, unsigned port)
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_aton(ip.c_str(), &a.sin_addr);
        return a;
    }

    // A sender bound to an address and port of its own, so that its label is known:
    // 127.0.0.0/8 is this host's on lo, and ports below the ephemeral range are nobody's.
    class BoundSender
    {
    public:
        BoundSender(std::string const & ip, unsigned port)
            : fd_(socket(AF_INET, SOCK_DGRAM, 0)), label_(ip + ":" + std::to_string(port))
        {
            int const ttl = 1;
            setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
            sockaddr_in const local = address(ip, port);
            EXPECT_EQ(0, bind(fd_, (sockaddr const *)&local, sizeof local)) << std::strerror(errno);
        }
        ~BoundSender() { close(fd_); }

        std::string const & label() const { return label_; }

        void send(std::string const & group, std::string const & data)
        {
            sockaddr_in const to = address(group, lurkit::defaultPort);
            ASSERT_EQ(ssize_t(data.size()),
                      sendto(fd_, data.data(), data.size(), 0, (sockaddr const *)&to, sizeof to))
                << std::strerror(errno);
        }

    private:
        int fd_;
        std::string label_;
    };

    // Another program's receiver of a group on lo, allowing others its address and port
    // (SO_REUSEADDR), reading without waiting.
    class Consumer
    {
    public:
        explicit Consumer(std::string const & group)
            : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0))
        {
            int const on = 1;
            setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in const at = address(group, lurkit::defaultPort);
            if (bind(fd_, (sockaddr const *)&at, sizeof at) != 0) {
                error_ = errno;
                return;
            }
            ip_mreqn join = {};
            join.imr_multiaddr = at.sin_addr;
            join.imr_ifindex = int(if_nametoindex("lo"));
            if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
                error_ = errno;
        }
        ~Consumer() { close(fd_); }

        int error() const { return error_; }     ///< of the bind or the join; 0 for none

        std::vector<std::string> const & received()
        {
            char buf[65536];
            ssize_t n;
            while ((n = recv(fd_, buf, sizeof buf, 0)) >= 0)
                received_.emplace_back(buf, std::size_t(n));
            return received_;
        }

    private:
        int fd_;
        int error_ = 0;
        std::vector<std::string> received_;
    };

    // Sends data to group on the default port through iface, from a socket of its own
    // that loops nothing back: it arrives only where iface leads (over lo, on lo itself).
    void sendThrough(std::string const & group, std::string const & iface, std::string const & data)
    {
        bool const six = group.find(':') != std::string::npos;
        int const fd = socket(six ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        ASSERT_LE(0, fd) << std::strerror(errno);
        int const index = int(if_nametoindex(iface.c_str())), one = 1, off = 0;
        ssize_t sent;
        if (six) {
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &one, sizeof one);
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &off, sizeof off);
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
            sockaddr_in6 to = {};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(lurkit::defaultPort);
            to.sin6_scope_id = unsigned(index);
            inet_pton(AF_INET6, group.c_str(), &to.sin6_addr);
            sent = sendto(fd, data.data(), data.size(), 0, (sockaddr const *)&to, sizeof to);
        } else {
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &one, sizeof one);
            unsigned char const loop = 0;
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
            ip_mreqn req = {};
            req.imr_ifindex = index;
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &req, sizeof req);
            sockaddr_in const to = address(group, lurkit::defaultPort);
            sent = sendto(fd, data.data(), data.size(), 0, (sockaddr const *)&to, sizeof to);
        }
        int const err = errno;
        close(fd);
        ASSERT_EQ(ssize_t(data.size()), sent) << std::strerror(err);
    }

    // A frame carrying n right after the ethertype (at byte 14), in width bytes, as
    // lurkit-feed's generated frames do; cut to size bytes when size is not 0.
    std::string numbered(std::uint64_t n, unsigned width = 4, bool bigEndian = true,
                         std::size_t size = 0)
    {
        std::string f = frame(bytes("\x88\xb5", 2));
        for (unsigned k = 0; k < width; ++k)
            f += char(n >> 8 * (bigEndian ? width - 1 - k : k));
        f += "numbered";
        return size ? f.substr(0, size) : f;
    }

    // The k-th generated frame of lurkit-feed to group: 64 bytes, number k big-endian.
    std::string generated(std::string const & group, std::uint32_t k)
    {
        in_addr a;
        inet_aton(group.c_str(), &a);
        std::uint32_t const h = ntohl(a.s_addr);
        std::string f = bytes("\x01\x00\x5e", 3) + char((h >> 16) & 0x7f) + char(h >> 8) + char(h)
                      + bytes("\x02\x00\x00\x00\x00\x01\x88\xb5", 8);
        for (int b = 24; b >= 0; b -= 8)
            f += char(k >> b);
        while (f.size() < 64)
            f += char(f.size() - 14);
        return f;
    }

    // "-s" lines: the counters of a group, with --seq's when seq is given.
    struct Counts
    {
        std::uint64_t datagrams = 0, truncated = 0;
        std::uint64_t missing = 0, duplicate = 0, outOfOrder = 0;
    };

    std::string seqPart(Counts const & c)
    {
        return ", " + std::to_string(c.missing) + " missing, " + std::to_string(c.duplicate)
             + " duplicate, " + std::to_string(c.outOfOrder) + " out of order";
    }

    std::string received(std::uint64_t n)
    {
        return std::to_string(n) + (n == 1 ? " datagram received" : " datagrams received");
    }

    std::string statsLine(std::string const & label, Counts const & c, bool seq)
    {
        return label + ": " + received(c.datagrams) + ", " + std::to_string(c.datagrams)
             + " recorded, " + std::to_string(c.truncated) + " truncated, 0 dropped by kernel"
             + (seq ? seqPart(c) : "") + "\n";
    }

    std::string senderLine(std::string const & label, Counts const & c, bool seq)
    {
        return "  from " + label + ": " + received(c.datagrams) + (seq ? seqPart(c) : "") + "\n";
    }

    // A program on a terminal of 80 columns, and what the terminal showed.
    class OnTerminal
    {
    public:
        OnTerminal(std::vector<std::string> argv, std::string const & cwd)
        {
            winsize ws = {};
            ws.ws_row = 24;
            ws.ws_col = 80;
            pid_ = forkpty(&master_, nullptr, nullptr, &ws);
            if (pid_ == 0) {
                std::vector<char *> args;
                for (auto & a : argv)
                    args.push_back(a.data());
                args.push_back(nullptr);
                if (chdir(cwd.c_str()) == 0)
                    execv(args[0], args.data());
                _exit(127);
            }
        }
        ~OnTerminal()
        {
            if (pid_ > 0 && !ended_) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            if (master_ >= 0)
                close(master_);
        }

        std::string const & shown()
        {
            pollfd p = { master_, POLLIN, 0 };
            char buf[4096];
            ssize_t n;
            while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && (n = read(master_, buf, sizeof buf)) > 0)
                shown_.append(buf, std::size_t(n));
            return shown_;
        }

        int stop()
        {
            kill(pid_, SIGINT);
            int status = 0;
            // Read meanwhile: a full terminal would hold it up.
            bool const ended = waitFor([&] { shown(); return waitpid(pid_, &status, WNOHANG) == pid_; });
            ended_ = ended;
            shown();
            return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }

    private:
        int master_ = -1;
        pid_t pid_ = -1;
        bool ended_ = false;
        std::string shown_;
    };

    std::string const addressInUse = "vorn::SystemException: (98) Address already in use\n";

}

TEST_F(LurkitE2E, reuseSharesTheGroupsWithAnotherProgramAndOnlyThen)
{
    // Two parties, one after the other, on the default groups: another program's socket
    // that allows sharing (SO_REUSEADDR), or a monitor with or without --reuse. Without
    // --reuse the monitor keeps its address and port to itself, and a monitor that finds
    // them taken fails with the line it always had.
    enum Party { consumer, monitor, reusing };
    struct Case
    {
        Party first, second;
        bool shared;
    };
    Case const cases[] = {
        { consumer, reusing, true },
        { reusing, consumer, true },
        { reusing, reusing, true },
        { consumer, monitor, false },
        { monitor, consumer, false },
        { reusing, monitor, false },
        { monitor, reusing, false },
    };
    char const * const names[] = { "a socket with SO_REUSEADDR", "a monitor",
                                   "a monitor with --reuse" };
    std::string const other = base_ + "/second";
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    for (Case const & c : cases) {
        SCOPED_TRACE(std::string(names[c.first]) + ", then " + names[c.second]);
        std::unique_ptr<Consumer> socket;
        std::vector<std::pair<Process *, std::string>> monitors;   // and their files
        unsigned const before = members(group1);
        auto begin = [&](Party p, std::string const & dir, bool fails) {
            if (p == consumer) {
                socket = std::make_unique<Consumer>(group1);
                EXPECT_EQ(fails ? EADDRINUSE : 0, socket->error());
                if (fails)
                    socket.reset();
                return;
            }
            Process & lurkit = start(dir, p == reusing ? std::vector<std::string>{ "--reuse" }
                                                       : std::vector<std::string>{});
            if (fails) {
                EXPECT_EQ(1, lurkit.wait());
                // A monitor given no arguments tells it as it always has.
                EXPECT_EQ(p == reusing ? portInUse(group1 + ":22344", 22344, true) : addressInUse,
                          lurkit.errors());
                return;
            }
            monitors.emplace_back(&lurkit, dir + "/" + file1);
        };
        auto errors = [&] {
            std::string e;
            for (auto const & m : monitors)
                e += m.first->errors();
            return e;
        };
        begin(c.first, dir_, false);
        ASSERT_TRUE(waitFor([&] { return members(group1) == before + 1; })) << errors();
        begin(c.second, other, !c.shared);
        ASSERT_TRUE(waitFor([&] { return members(group1) == before + 1 + c.shared; }))
            << errors();

        Sender sender;
        std::vector<std::string> sent;
        std::string expected;
        for (int k = 0; k < 20; ++k) {
            sent.push_back(frame(bytes("\x08\x00", 2) + "to all " + std::to_string(k)));
            sender.send(group1, sent.back());
            expected += record(sent.back());
        }
        if (socket) {
            EXPECT_TRUE(waitFor([&] { return socket->received().size() >= sent.size(); }));
            EXPECT_EQ(sent, socket->received());
        }
        for (auto const & [lurkit, file] : monitors) {
            EXPECT_TRUE(waitFor([&] { return readFile(file).size() >= expected.size(); }));
            EXPECT_EQ(0, lurkit->stop());
            EXPECT_EQ("", lurkit->errors());
            EXPECT_EQ(expected, readFile(file));
        }
        EXPECT_EQ(std::size_t(c.shared ? 2 : 1), monitors.size() + (socket ? 1 : 0));
        processes_.clear();
        socket.reset();
        ASSERT_TRUE(waitFor([&] { return members(group1) == before; }));
    }
}

TEST_F(LurkitE2E, oneGroupOnTwoInterfacesTakesWhatArrivesOnEachOnly)
{
    // The same group and port twice, each with an interface of its own, datagrams sent
    // through one interface or another: what is sent through vorn1 arrives on its peer
    // vorn0, and the other way round. An IPv6 socket takes its group from any interface
    // it was joined on in the namespace: only its binding to its own keeps them apart.
    LURKIT_NEED_VETH();
    struct Case
    {
        std::string group, label, file;     // file: the name's stem, before "_PORT"
        std::string one, two;               // the interfaces
        std::vector<std::pair<std::string, std::string>> sent;   // through, arriving on
    };
    Case const cases[] = {
        { "233.252.0.9", "233.252.0.9", "233.252.0.9", "lo", "vorn0",
          { { "lo", "lo" }, { "vorn1", "vorn0" }, { "lo", "lo" } } },
        { "ff15::7e:30", "[ff15::7e:30]", "ff15--7e-30", "vorn0", "vorn1",
          { { "vorn1", "vorn0" }, { "vorn0", "vorn1" }, { "vorn1", "vorn0" } } },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.group);
        Process & lurkit = start("", { "-s", c.label + "%" + c.one, c.label + "%" + c.two });
        ASSERT_TRUE(waitFor([&] {
            return members(c.group, c.one) == 1 && members(c.group, c.two) == 1;
        })) << lurkit.errors();
        std::map<std::string, std::string> expected = { { c.one, "" }, { c.two, "" } };
        std::map<std::string, Counts> counts;
        for (auto const & [through, on] : c.sent) {
            std::string const f = frame(bytes("\x08\x00", 2) + "through " + through);
            sendThrough(c.group, through, f);
            expected[on] += record(f);
            ++counts[on].datagrams;
        }
        auto file = [&](std::string const & iface) { return c.file + "_" + port + "%" + iface + ".txt"; };
        for (auto const & [iface, text] : expected)
            EXPECT_TRUE(fileReaches(file(iface), text.size())) << iface;
        EXPECT_EQ(0, lurkit.stop());
        for (auto const & [iface, text] : expected)
            EXPECT_EQ(text, readFile(path(file(iface)))) << iface;
        EXPECT_EQ(statsLine(c.label + ":" + port + "%" + c.one, counts[c.one], false)
                  + statsLine(c.label + ":" + port + "%" + c.two, counts[c.two], false),
                  lurkit.errors());
        processes_.clear();
    }
}

TEST_F(LurkitE2E, showSourceHeadsEachRecordWithItsSenderAfterTheTime)
{
    struct Case
    {
        std::vector<std::string> args;
        bool timed;
    };
    Case const cases[] = {
        { { "-S" }, false },
        { { "--show-source", "-t" }, true },
        { { "-tS" }, true },
    };
    std::regex const time("Time: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{9}Z\n");
    std::string const someTime = "Time: 2000-01-01T00:00:00.000000000Z\n";
    for (Case const & c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        args.push_back(group1);
        Process & lurkit = start("", args);
        ASSERT_TRUE(waitFor([] { return joined(group1); })) << lurkit.errors();
        BoundSender a("127.0.0.2", 20001), b("127.0.0.3", 20002);
        std::string expected;
        for (BoundSender * s : { &a, &b, &a }) {
            std::string const f = frame(bytes("\x08\x00", 2) + "from " + s->label());
            s->send(group1, f);
            expected += (c.timed ? someTime : "") + "Source: " + s->label() + "\n" + record(f);
        }
        EXPECT_TRUE(fileReaches(file1, expected.size()));
        EXPECT_EQ(0, lurkit.stop());
        EXPECT_EQ("", lurkit.errors());
        EXPECT_EQ(expected, std::regex_replace(readFile(path(file1)), time, someTime));
        processes_.clear();
    }
}

TEST_F(LurkitE2E, countersPerSenderOnceAGroupHasHadASecondOne)
{
    // Senders are looked up only where an option tells of them: -s alone says what it
    // always said.
    struct Case
    {
        std::vector<std::string> args;
        bool source;                    // records headed by their sender
        bool perSender;                 // lines per sender
        bool seq;
    };
    Case const cases[] = {
        { { "-s" }, false, false, false },
        { { "-s", "-S" }, true, true, false },
        { { "-s", "--seq=14" }, false, true, true },
    };
    std::string const label = group1 + ":" + port;
    for (Case const & c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        args.push_back(group1);
        Process & lurkit = start("", args);
        ASSERT_TRUE(waitFor([] { return joined(group1); })) << lurkit.errors();
        BoundSender a("127.0.0.2", 20001), b("127.0.0.3", 20002);
        std::string expected;
        auto send = [&](BoundSender & s, std::uint64_t n) {
            std::string const f = numbered(n);
            s.send(group1, f);
            expected += (c.source ? "Source: " + s.label() + "\n" : "") + record(f);
        };
        // Reported once on SIGUSR1, when the file holds every record so far.
        std::string reports;
        auto report = [&](std::string const & text) {
            EXPECT_TRUE(fileReaches(file1, expected.size()));
            kill(lurkit.pid(), SIGUSR1);
            reports += text;
            EXPECT_TRUE(waitFor([&] { return lurkit.errors().size() >= reports.size(); }));
            EXPECT_EQ(reports, lurkit.errors());
        };

        // One sender: a line for the group alone.
        for (std::uint64_t n : { 0, 1, 3 })
            send(a, n);
        Counts ca{ 3, 0, 1, 0, 0 };
        report(statsLine(label, ca, c.seq));

        // A second one, its numbers apart from the first one's.
        for (std::uint64_t n : { 7, 8, 8 })
            send(b, n);
        send(a, 2);
        send(b, 9);
        ca = { 4, 0, 0, 0, 1 };
        Counts const cb{ 4, 0, 0, 1, 0 };
        Counts const all{ 8, 0, 0, 1, 1 };
        std::string const now = statsLine(label, all, c.seq)
            + (c.perSender ? senderLine(a.label(), ca, c.seq) + senderLine(b.label(), cb, c.seq)
                           : "");
        report(now);
        EXPECT_EQ(0, lurkit.stop());
        EXPECT_EQ(reports + now, lurkit.errors());
        EXPECT_EQ(expected, readFile(path(file1)));
        processes_.clear();
    }
}

TEST_F(LurkitE2E, sequenceNumbersAreCountedAsTheyCame)
{
    // One group a case, one monitor for the cases of one --seq. A datagram too short for
    // its number is counted as received and nothing else; a restart or a stray counts as
    // nothing missing.
    struct Sent
    {
        std::uint64_t n;
        std::size_t size = 0;           // the frame cut to this many bytes; 0: whole
    };
    struct Case
    {
        char const * what;
        std::string seq;                // --seq's value
        unsigned width;                 // how the frames carry the numbers
        bool bigEndian;
        std::vector<Sent> sent;
        std::uint64_t missing, duplicate, outOfOrder;
    };
    auto run = [](std::uint64_t from, std::uint64_t to, std::vector<Sent> more = {}) {
        std::vector<Sent> v;
        for (std::uint64_t n = from; n <= to; ++n)
            v.push_back({ n });
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    std::vector<Sent> late = run(0, 4, run(6, 40, { { 5 } }));
    std::uint64_t const top4 = 0xffffffff, top8 = ~std::uint64_t(0);
    std::vector<Case> const cases = {
        { "in order", "14", 4, true, run(0, 3), 0, 0, 0 },
        { "gaps", "14", 4, true, { { 0 }, { 1 }, { 4 }, { 5 }, { 9 } }, 5, 0, 0 },
        { "duplicates", "14:4:be", 4, true, { { 0 }, { 1 }, { 1 }, { 2 }, { 2 }, { 2 } }, 0, 3, 0 },
        { "a swap", "14", 4, true, { { 0 }, { 2 }, { 1 }, { 3 } }, 0, 0, 1 },
        { "older than the first", "14", 4, true, { { 5 }, { 6 }, { 3 } }, 1, 0, 1 },
        { "past the window, too late to fill its gap", "14:1", 1, true, late, 1, 0, 1 },
        { "wrap at width 1", "14:1", 1, true, { { 254 }, { 255 }, { 1 }, { 2 } }, 1, 0, 0 },
        { "wrap at width 2", "14:2", 2, true, { { 65534 }, { 65535 }, { 1 } }, 1, 0, 0 },
        { "wrap at width 2, le", "14:2:le", 2, false, { { 65534 }, { 65535 }, { 1 } }, 1, 0, 0 },
        { "wrap at width 4", "14:4", 4, true, { { top4 - 1 }, { top4 }, { 1 } }, 1, 0, 0 },
        { "wrap at width 4, le", "14:4:le", 4, false, { { top4 - 1 }, { top4 }, { 1 } }, 1, 0, 0 },
        { "wrap at width 8", "14:8", 8, true, { { top8 - 1 }, { top8 }, { 1 } }, 1, 0, 0 },
        { "wrap at width 8, le", "14:8:le", 8, false, { { top8 }, { 0 }, { 2 } }, 1, 0, 0 },
        { "little-endian read as big-endian", "14:2:be", 2, false, { { 1 }, { 2 }, { 3 } },
          510, 0, 0 },
        { "a restart", "14", 4, true, run(100000, 100002, run(0, 2)), 0, 0, 0 },
        { "a stray", "14", 4, true, { { 10 }, { 11 }, { 50000000 }, { 12 } }, 0, 0, 1 },
        { "sent again from the start", "14", 4, true, run(0, 2, run(0, 3)), 0, 3, 0 },
        { "short datagrams", "14", 4, true,
          { { 0 }, { 1, 16 }, { 1, 8 }, { 1 }, { 2, 17 }, { 3, 14 }, { 2 } }, 0, 0, 0 },
    };

    // The cases by --seq, each group of them in one monitor.
    std::map<std::string, std::vector<std::size_t>> bySeq;
    for (std::size_t k = 0; k < cases.size(); ++k)
        bySeq[cases[k].seq].push_back(k);
    auto group = [](std::size_t k) { return "233.252.2." + std::to_string(k + 1); };
    std::map<std::string, Process *> monitors;
    for (auto const & [seq, ks] : bySeq) {
        std::vector<std::string> args = { "-s", "--seq=" + seq };
        for (std::size_t k : ks)
            args.push_back(group(k));
        monitors[seq] = &start("", args);
    }
    ASSERT_TRUE(waitFor([&] {
        for (std::size_t k = 0; k < cases.size(); ++k)
            if (!joined(group(k)))
                return false;
        return true;
    }));

    Sender sender;
    std::vector<std::string> expected(cases.size());
    std::vector<Counts> counts(cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        Case const & c = cases[k];
        for (Sent const & s : c.sent) {
            std::string const f = numbered(s.n, c.width, c.bigEndian, s.size);
            sender.send(group(k), f);
            expected[k] += record(f);
            counts[k].truncated += f.size() < 14;
        }
        counts[k].datagrams = c.sent.size();
        counts[k].missing = c.missing;
        counts[k].duplicate = c.duplicate;
        counts[k].outOfOrder = c.outOfOrder;
    }
    for (std::size_t k = 0; k < cases.size(); ++k)
        EXPECT_TRUE(fileReaches(group(k) + ".txt", expected[k].size())) << cases[k].what;
    for (auto const & [seq, ks] : bySeq) {
        SCOPED_TRACE("--seq=" + seq);
        Process & lurkit = *monitors[seq];
        EXPECT_EQ(0, lurkit.stop());
        std::istringstream lines(lurkit.errors());
        for (std::size_t k : ks) {
            std::string line;
            std::getline(lines, line);
            EXPECT_EQ(statsLine(group(k) + ":" + port, counts[k], true), line + "\n")
                << cases[k].what;
            EXPECT_EQ(expected[k], readFile(path(group(k) + ".txt"))) << cases[k].what;
        }
        EXPECT_TRUE(lines.peek() == EOF) << lurkit.errors();
    }
}

TEST_F(LurkitE2E, markGapsWritesWhatIsMissingBeforeTheRecordThatShowedIt)
{
    // lurkit-feed's numbers with some left out, one sent twice and a pair swapped: a
    // number that comes late after its line was written leaves the line as it was.
    std::string const g = "233.252.3.1";
    Process & lurkit = start("", { "-s", "--seq=14:4:be", "--mark-gaps", g });
    ASSERT_TRUE(waitFor([&] { return joined(g); })) << lurkit.errors();
    ASSERT_EQ(0, feed({ "-g", g, "-c", "40", "--skip", "3,4,20", "--dup", "10", "--swap", "30" }));
    std::string expected;
    for (std::uint32_t k : { 0, 1, 2 })
        expected += record(generated(g, k));
    expected += "Missing: 2 datagrams (sequence 3 to 4)\n\n";
    for (std::uint32_t k = 5; k < 20; ++k)
        expected += record(generated(g, k)) + (k == 10 ? record(generated(g, k)) : "");
    expected += "Missing: 1 datagram (sequence 20 to 20)\n\n";
    for (std::uint32_t k = 21; k < 30; ++k)
        expected += record(generated(g, k));
    expected += "Missing: 1 datagram (sequence 30 to 30)\n\n" + record(generated(g, 31))
              + record(generated(g, 30));
    for (std::uint32_t k = 32; k < 40; ++k)
        expected += record(generated(g, k));
    EXPECT_TRUE(fileReaches(g + ".txt", expected.size()));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ(expected, readFile(path(g + ".txt")));
    EXPECT_EQ(statsLine(g + ":" + port, Counts{ 38, 0, 3, 1, 1 }, true), lurkit.errors());
}

TEST_F(LurkitE2E, markGapsNamesTheSenderOnceThereAreSeveral)
{
    Process & lurkit = start("", { "--seq=14", "--mark-gaps", group1 });
    ASSERT_TRUE(waitFor([] { return joined(group1); })) << lurkit.errors();
    BoundSender a("127.0.0.2", 20001), b("127.0.0.3", 20002);
    struct Step
    {
        BoundSender * from;
        std::uint64_t n;
        std::string mark;
    };
    Step const steps[] = {
        { &a, 0, "" },
        { &a, 2, "Missing: 1 datagram (sequence 1 to 1)\n\n" },
        { &b, 10, "" },
        { &b, 13, "Missing: 2 datagrams (sequence 11 to 12) from 127.0.0.3:20002\n\n" },
        { &a, 5, "Missing: 2 datagrams (sequence 3 to 4) from 127.0.0.2:20001\n\n" },
        { &b, 14, "" },
    };
    std::string expected;
    for (Step const & s : steps) {
        std::string const f = numbered(s.n);
        s.from->send(group1, f);
        expected += s.mark + record(f);
    }
    EXPECT_TRUE(fileReaches(file1, expected.size()));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ("", lurkit.errors());
    EXPECT_EQ(expected, readFile(path(file1)));
}

TEST_F(LurkitE2E, alertsTellOfSilenceSendersAndWhatIsMissing)
{
    std::string const label = "lurkit: " + group1 + ":" + port + ": ";
    Process & lurkit = start("", { "--alerts", "--silence=0.5", "--seq=14", group1 });
    ASSERT_TRUE(waitFor([] { return joined(group1); })) << lurkit.errors();
    BoundSender a("127.0.0.2", 20001), b("127.0.0.3", 20002);

    // Each step, then the line it must bring, waited for after the one before; the
    // times in them vary.
    auto lines = [&] {
        std::vector<std::string> v;
        std::istringstream in(lurkit.errors());
        for (std::string l; std::getline(in, l);)
            v.push_back(l);
        return v;
    };
    std::vector<std::size_t> wanted;    // the lines' indices
    auto expect = [&](std::string const & pattern) {
        std::regex const r(label + pattern);
        std::size_t const from = wanted.empty() ? 0 : wanted.back() + 1;
        EXPECT_TRUE(waitFor([&] {
            std::vector<std::string> const v = lines();
            for (std::size_t i = from; i < v.size(); ++i)
                if (std::regex_match(v[i], r)) {
                    wanted.push_back(i);
                    return true;
                }
            return false;
        })) << pattern << "\n" << lurkit.errors();
    };
    std::string const seconds = "(\\d+(\\.\\d\\d?)?) s";
    expect("silent, no datagram for " + seconds);
    a.send(group1, numbered(0));
    expect("first datagram after " + seconds);
    b.send(group1, numbered(100));
    expect("new sender 127.0.0.3:20002");
    a.send(group1, numbered(3));
    expect("2 datagrams missing, 2 in all");
    expect("silent, no datagram for " + seconds);
    a.send(group1, numbered(4));
    expect("datagrams again after " + seconds);
    EXPECT_EQ(0, lurkit.stop());

    // Between the lines waited for, a stall of the test may have brought a silence and
    // its end, but nothing else. Every silence lasted at least its time.
    std::vector<std::string> const all = lines();
    std::regex const silence(label + "silent, no datagram for " + seconds);
    std::regex const again(label + "(first datagram|datagrams again) after " + seconds);
    bool silent = false;
    std::smatch m;
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::string const & l = all[i];
        if (std::regex_match(l, m, silence)) {
            EXPECT_FALSE(silent) << l;
            EXPECT_GE(std::stod(m[1]), 0.5) << l;
            silent = true;
        } else if (std::regex_match(l, m, again)) {
            EXPECT_TRUE(silent) << l;
            EXPECT_GE(std::stod(m[2]), 0.5) << l;
            silent = false;
        } else {
            EXPECT_NE(wanted.end(), std::find(wanted.begin(), wanted.end(), i)) << l;
        }
    }
    EXPECT_EQ(6u, wanted.size()) << lurkit.errors();
}

TEST_F(LurkitE2E, aLineOfTheAlertsOnATerminalGoesAboveTheStatus)
{
    // Every such line erases the status first, and the status is drawn again below it: the
    // line that the group was joined again after its interface came back too.
    LURKIT_NEED_VETH();
    std::string const netns = LURKIT_SAMPLES "/../tools/netns-run";
    OnTerminal lurkit({ LURKIT_BINARY, "--status", "--alerts", "-i", "vorn0", group1 }, dir_);
    std::string const status = group1 + ":" + port + ": 0 records";
    ASSERT_TRUE(waitFor([&] {
        return members(group1, "vorn0") == 1 && lurkit.shown().find(status) != std::string::npos;
    })) << lurkit.shown();
    ASSERT_EQ(0, std::system("ip link del vorn0"));
    ASSERT_TRUE(waitFor([] { return !joined(group1); }));
    ASSERT_EQ(0, std::system((netns + " --veth").c_str()));
    std::string const line = "lurkit: " + group1 + ":" + port
                           + ": interface vorn0 is back: joined again\r\n";
    EXPECT_TRUE(waitFor([&] { return lurkit.shown().find(line) != std::string::npos; }))
        << lurkit.shown();
    EXPECT_EQ(0, lurkit.stop());
    std::string const shown = lurkit.shown();
    std::size_t const at = shown.find(line);
    ASSERT_NE(std::string::npos, at) << shown;
    EXPECT_EQ("\r\x1b[K", shown.substr(at - 4, 4)) << shown;
    EXPECT_EQ("\r" + status, shown.substr(at + line.size(), status.size() + 1)) << shown;
}
