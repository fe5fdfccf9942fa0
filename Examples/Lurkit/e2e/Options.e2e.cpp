// The monitor's command line, end to end: each option's effect on the real program, and
// every refusal before anything is touched. Multicast: run only inside tools/netns-run,
// whose veth pair vorn0/vorn1 carries IPv6 multicast (it does not loop back over lo).

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"

#include <dirent.h>
#include <net/if.h>
#include <set>

using namespace lurkit::e2e;

namespace {

    // Gives the address as 32 lowercase hex digits without colons, the form in which
    // /proc/net/igmp6 lists it: ff15::1 becomes "ff15", 26 zeros and "01". The group must be a
    // valid IPv6 literal, since the result of inet_pton is not looked at.
    std::string ipv6Hex(std::string const & group)
    {
        in6_addr a;
        inet_pton(AF_INET6, group.c_str(), &a);
        std::string hex;
        // Two hex digits and the terminating null that snprintf adds.
        char two[3];
        for (unsigned char b : a.s6_addr) {
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        return hex;
    }

    // Whether this namespace has a member of group on interface dev (/proc/net/igmp,
    // /proc/net/igmp6).
    bool joinedOn(std::string const & group, std::string const & dev)
    {
        // A colon occurs in IPv6 literals but not in dotted IPv4 ones, so it tells which of the
        // two /proc files to read; their layouts differ.
        if (group.find(':') != std::string::npos) {
            std::istringstream lines(readFile("/proc/net/igmp6"));
            std::string line;
            while (std::getline(lines, line)) {
                std::istringstream f(line);
                std::string idx, name, addr;
                // Here every line stands for one membership and starts with the interface index,
                // its name and the address, so each line can be judged alone.
                if (f >> idx >> name >> addr && name == dev && addr == ipv6Hex(group))
                    return true;
            }
            return false;
        }
        std::istringstream lines(readFile("/proc/net/igmp"));
        std::string line, current;
        while (std::getline(lines, line)) {
            // In the IPv4 table an interface has an unindented line with a colon, and its groups
            // follow on lines that start with a tab. The interface name therefore has to be
            // carried from line to line. The table's own heading also has a colon and sets current
            // to "Device", which the next interface line replaces.
            if (!line.empty() && line[0] != '\t' && line.find(':') != std::string::npos) {
                std::istringstream f(line);
                std::string idx;
                f >> idx >> current;
            } else if (current == dev && line.find(hexAddress(group)) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Sends data to group and port from a socket of its own, bound to from ("" lets the
    // system pick) and sending through the interface via ("" lets the routes pick).
    void sendTo(std::string const & group, unsigned port, std::string const & data,
                std::string const & from = "", std::string const & via = "")
    {
        bool const six = group.find(':') != std::string::npos;
        int const fd = socket(six ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        ASSERT_LE(0, fd) << std::strerror(errno);
        int const one = 1;
        // if_nametoindex gives 0 for an unknown name, which the assertion below turns into a
        // failure when via was given. With via empty, 0 means that no interface is forced. A
        // failed ASSERT leaves sendTo only, not the test that called it, though the test is still
        // marked as failed.
        int const index = via.empty() ? 0 : int(if_nametoindex(via.c_str()));
        ASSERT_TRUE(via.empty() || index > 0) << via;
        ssize_t sent;
        if (six) {
            // A hop limit of 1 keeps the datagram on the local link, as does the TTL of 1 in the
            // IPv4 branch.
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &one, sizeof one);
            if (index)
                setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
            if (!from.empty()) {
                // The port stays 0, so the system picks a free one and only the source address is
                // fixed.
                sockaddr_in6 local = {};
                local.sin6_family = AF_INET6;
                inet_pton(AF_INET6, from.c_str(), &local.sin6_addr);
                // A link-local address such as fe80::2 exists once per link, so binding to it
                // needs the interface index as well; a call with such a from must also give via.
                local.sin6_scope_id = index;
                ASSERT_EQ(0, bind(fd, (sockaddr *)&local, sizeof local)) << std::strerror(errno);
            }
            sockaddr_in6 to = {};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(port);
            to.sin6_scope_id = index;
            inet_pton(AF_INET6, group.c_str(), &to.sin6_addr);
            sent = sendto(fd, data.data(), data.size(), 0, (sockaddr *)&to, sizeof to);
        } else {
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &one, sizeof one);
            if (index) {
                // Only the index is filled in: ip_mreqn lets the interface be chosen by number,
                // without knowing an address of it.
                ip_mreqn req = {};
                req.imr_ifindex = index;
                setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &req, sizeof req);
            }
            if (!from.empty()) {
                sockaddr_in local = {};
                local.sin_family = AF_INET;
                // The source address decides whether a source-specific join lets the datagram in,
                // so tests of such joins must fix it here rather than leave it to the routes.
                inet_pton(AF_INET, from.c_str(), &local.sin_addr);
                ASSERT_EQ(0, bind(fd, (sockaddr *)&local, sizeof local)) << std::strerror(errno);
            }
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            inet_pton(AF_INET, group.c_str(), &to.sin_addr);
            sent = sendto(fd, data.data(), data.size(), 0, (sockaddr *)&to, sizeof to);
        }
        // close may change errno, so the value left by sendto is kept for the message.
        int const err = errno;
        close(fd);
        ASSERT_EQ(ssize_t(data.size()), sent) << std::strerror(err);
    }

    std::string payload(std::string const & text)
    {
        // The length 2 is given because the second byte is zero: taken as a C string, the literal
        // would end after its first byte.
        return frame(bytes("\x08\x00", 2) + text);
    }

    // The names in a directory.
    std::set<std::string> listing(std::string const & dir)
    {
        // A set makes comparisons independent of the order in which readdir returns the names.
        // Hidden files are included; only the entries "." and ".." are left out. A directory that
        // cannot be opened gives an empty set, just as an empty one does.
        std::set<std::string> names;
        if (DIR * d = opendir(dir.c_str())) {
            while (dirent * e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.insert(e->d_name);
            closedir(d);
        }
        return names;
    }

    // Adds the two halves of a typical test here. startWith returns after the joins are seen in
    // /proc, so datagrams sent afterwards find a member; expectFiles waits for the records, ends
    // the program and compares. Datagrams must be sent between the two calls, as the program no
    // longer runs after the second.
    class OptionsE2E : public LurkitE2E
    {
    protected:
        // Starts lurkit with args and waits until each of groups is joined on dev.
        Process & startWith(std::vector<std::string> const & args,
                            std::vector<std::string> const & groups,
                            std::string const & dev = "lo")
        {
            Process & p = start("", args);
            // All groups must be present in one and the same look at the tables. The groups are
            // bare addresses without port or source, since that is what the kernel lists.
            bool const ok = waitFor([&] {
                for (auto const & g : groups)
                    if (!joinedOn(g, dev))
                        return false;
                return true;
            });
            // An ASSERT is not possible in a function that returns a value, so after a failed join
            // the test goes on and reports its later failures as well.
            EXPECT_TRUE(ok) << "lurkit did not join; stderr: " << p.errors();
            return p;
        }

        // Each file holds exactly its expected records, once the last has arrived.
        void expectFiles(Process & lurkit,
                         std::vector<std::pair<std::string, std::string>> const & files)
        {
            // Only the size is waited for. The contents are compared after the program has ended,
            // so a record too many, or one that should have been filtered out, shows as a
            // difference even if it came late.
            for (auto const & f : files)
                EXPECT_TRUE(fileReaches(f.first, f.second.size())) << f.first;
            EXPECT_EQ(0, lurkit.stop());
            EXPECT_EQ("", lurkit.errors());
            for (auto const & f : files)
                EXPECT_EQ(f.second, readFile(path(f.first))) << f.first;
        }
    };

}

TEST_F(OptionsE2E, groupsOnTheCommandLineEachToTheirOwnFile)
{
    Process & lurkit = startWith({ "-p", "6000", "233.252.0.1", "233.252.0.2:5000",
                                   "239.1.2.3" },
                                 { "233.252.0.1", "233.252.0.2", "239.1.2.3" });
    std::string const a = payload("a"), b = payload("b"), c = payload("c");
    std::string const stray = payload("stray");
    sendTo("233.252.0.1", 5000, stray);         // a group on another group's port
    sendTo("233.252.0.2", 6000, stray);
    sendTo("233.252.0.1", lurkit::defaultPort, stray);
    sendTo(group1, 6000, stray);                // the defaults are not joined
    sendTo("233.252.0.1", 6000, a);
    sendTo("233.252.0.2", 5000, b);
    sendTo("239.1.2.3", 6000, c);
    sendTo("239.1.2.3", 6000, a);
    expectFiles(lurkit, { { "233.252.0.1.txt", record(a) },
                          { "233.252.0.2.txt", record(b) },
                          { "239.1.2.3.txt", record(c) + record(a) } });
    // The extra parentheses are needed: the preprocessor would split the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ((std::set<std::string>{ "233.252.0.1.txt", "233.252.0.2.txt", "239.1.2.3.txt" }),
              listing(dir_));
    EXPECT_FALSE(joined(group1) || joined(group2));
}

// Each group is sent a text that names it, so a datagram written to the wrong group's file is
// noticed and not just a missing one.
TEST_F(OptionsE2E, sixtyFourGroupsAtOnce)
{
    std::vector<std::string> groups;
    for (unsigned k = 1; k <= 64; ++k)
        groups.push_back("233.252.1." + std::to_string(k));
    Process & lurkit = startWith(groups, groups);
    std::vector<std::pair<std::string, std::string>> files;
    for (auto const & g : groups) {
        std::string const f = payload("to " + g);
        sendTo(g, lurkit::defaultPort, f);
        files.emplace_back(g + ".txt", record(f));
    }
    expectFiles(lurkit, files);
    // expectFiles has already checked the 64 names, so an equal count is enough to show that there
    // is no further file.
    EXPECT_EQ(groups.size(), listing(dir_).size());
}

// With no group on the command line the two default groups are used, and --port applies to them
// too. The datagram on the default port goes out first and must turn up in neither file.
TEST_F(OptionsE2E, portMovesTheDefaultGroups)
{
    Process & lurkit = startWith({ "--port=5000" }, { group1, group2 });
    std::string const f = payload("on 5000");
    sendTo(group1, lurkit::defaultPort, payload("on the old port"));
    sendTo(group1, 5000, f);
    sendTo(group2, 5000, f);
    expectFiles(lurkit, { { file1, record(f) }, { file2, record(f) } });
}

// Files of the default names are placed in both directories beforehand. In the one given by -d,
// file2 must end up empty although its group is sent nothing; in the working directory, file1 must
// keep its text and file2 must not appear.
TEST_F(OptionsE2E, dirTakesTheFiles)
{
    std::string const other = base_ + "/records";
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    writeFile(other + "/" + file2, "old two\n");
    writeFile(path(file1), "untouched\n");

    std::string const f = payload("elsewhere");
    Process & lurkit = startWith({ "-d", other }, { group1, group2 });
    sendTo(group1, lurkit::defaultPort, f);
    // expectFiles looks in the working directory by way of path, so the wait for a file elsewhere
    // is written out here.
    EXPECT_TRUE(waitFor([&] { return readFile(other + "/" + file1).size() == record(f).size(); }));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ(record(f), readFile(other + "/" + file1));
    EXPECT_EQ("", readFile(other + "/" + file2));
    EXPECT_EQ("untouched\n", readFile(path(file1)));
    EXPECT_EQ(std::set<std::string>{ file1 }, listing(dir_));
}

TEST_F(OptionsE2E, appendKeepsWhatTheFilesHold)
{
    std::string const other = base_ + "/records";
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    writeFile(other + "/" + file1, "old one\n");
    writeFile(other + "/" + file2, "old two\n");
    writeFile(path(file1), "untouched\n");

    std::string const f = payload("appended");
    {
        Process & lurkit = startWith({ "-a", "-d", other }, { group1, group2 });
        sendTo(group1, lurkit::defaultPort, f);
        // The 8 is the length of "old one\n": the new record has to come after those bytes, not in
        // place of them.
        EXPECT_TRUE(waitFor([&] { return readFile(other + "/" + file1).size()
                                         == 8 + record(f).size(); }));
        EXPECT_EQ(0, lurkit.stop());
    }
    EXPECT_EQ("old one\n" + record(f), readFile(other + "/" + file1));
    // The second group is sent nothing, so opening its file for appending must leave it exactly as
    // it was.
    EXPECT_EQ("old two\n", readFile(other + "/" + file2));
    EXPECT_EQ("untouched\n", readFile(path(file1)));
    EXPECT_EQ(std::set<std::string>{ file1 }, listing(dir_));

    // Without --append the same directory is emptied, as the working one is.
    Process & again = startWith({ "--dir", other }, { group1, group2 });
    // Nothing is sent to this second run, so the files must be emptied by the start itself and not
    // by the first record.
    EXPECT_EQ(0, again.stop());
    EXPECT_EQ("", readFile(other + "/" + file1));
    EXPECT_EQ("", readFile(other + "/" + file2));
}

TEST_F(OptionsE2E, ifaceJoinsOnThatInterfaceOnly)
{
    LURKIT_NEED_VETH();
    for (std::string const iface : { "lo", "vorn0" }) {
        SCOPED_TRACE(iface);
        // The other interface must be one whose traffic does not reach the joined one: vorn1 when
        // lo is joined, lo when vorn0 is.
        std::string const other = iface == "lo" ? "vorn1" : "lo";
        std::string const group = "233.252.0.9";
        Process & lurkit = startWith({ "-i", iface, group + ":5000" }, { group }, iface);
        EXPECT_FALSE(joinedOn(group, other));
        std::string const f = payload("through " + iface);
        sendTo(group, 5000, payload("through " + other), "", other);
        // What is sent out of one end of a veth pair arrives at the other, so vorn0 is reached by
        // sending through vorn1. On lo, sending and receiving happen on the same interface.
        sendTo(group, 5000, f, "", iface == "lo" ? "lo" : "vorn1");
        expectFiles(lurkit, { { group + ".txt", record(f) } });
        // The second pass joins the same group and writes a file of the same name, so both the
        // process and the file of this pass are removed. The reference lurkit must not be used
        // after this.
        processes_.clear();
        unlink(path(group + ".txt").c_str());
    }
}

TEST_F(OptionsE2E, sourceSpecificJoinTakesOnlyItsSource)
{
    // 127.0.0.0/8 is this host's on lo: 127.0.0.2 and 127.0.0.3 are two local senders.
    Process & lurkit = startWith({ "127.0.0.2@232.1.1.1:5000" }, { "232.1.1.1" });
    std::string const mine = payload("from .2"), other = payload("from .3");
    // The unwanted source sends first: if the filter let it through, its record would precede the
    // expected one and the comparison would fail. With a single join of the group the file is
    // named after the group alone, without source or port.
    sendTo("232.1.1.1", 5000, other, "127.0.0.3");
    sendTo("232.1.1.1", 5000, mine, "127.0.0.2");
    expectFiles(lurkit, { { "232.1.1.1.txt", record(mine) } });
}

TEST_F(OptionsE2E, oneGroupSeveralWaysHasUniqueFileNames)
{
    LURKIT_NEED_VETH();
    // Any source and two single sources of one group on one port, the same group on a
    // second port, an IPv6 group: each socket takes what its own join lets in.
    std::string const g = "232.1.1.1";
    Process & lurkit = startWith({ "-i", "vorn0", g + ":5000", "198.18.0.2@" + g + ":5000",
                                   "198.18.0.1@" + g + ":5000", g + ":5001", "[ff15::1]:5000" },
                                 { g, "ff15::1" }, "vorn0");
    std::string const from2 = payload("from 198.18.0.2"), from1 = payload("from 198.18.0.1");
    std::string const on5001 = payload("on 5001"), six = payload("six");
    sendTo(g, 5000, from2, "198.18.0.2", "vorn1");
    sendTo(g, 5000, from1, "198.18.0.1", "vorn1");
    sendTo(g, 5001, on5001, "198.18.0.2", "vorn1");
    sendTo("ff15::1", 5000, six, "fe80::2", "vorn1");
    expectFiles(lurkit, { { g + "_5000.txt", record(from2) + record(from1) },
                          { "198.18.0.2@" + g + "_5000.txt", record(from2) },
                          { "198.18.0.1@" + g + "_5000.txt", record(from1) },
                          { g + "_5001.txt", record(on5001) },
                          { "ff15--1.txt", record(six) } });
    EXPECT_EQ(5u, listing(dir_).size());
}

TEST_F(OptionsE2E, oneGroupOnTwoInterfacesHasAFileEach)
{
    LURKIT_NEED_VETH();
    std::string const g = "233.252.0.9";
    // A %lo on the group overrides -i for that group only; the second one still uses vorn0. Since
    // startWith watches a single interface, the join on the other is waited for separately.
    Process & lurkit = startWith({ "-i", "vorn0", g + ":5000%lo", g + ":5000" }, { g }, "lo");
    EXPECT_TRUE(waitFor([&] { return joinedOn(g, "vorn0"); }));
    std::string const onLo = payload("through lo"), onVeth = payload("through vorn0");
    sendTo(g, 5000, onLo, "", "lo");
    sendTo(g, 5000, onVeth, "", "vorn1");
    // Both joins have the same group and port, so the interface is what tells the names apart; the
    // group that relies on -i has no suffix.
    expectFiles(lurkit, { { g + "_5000%lo.txt", record(onLo) },
                          { g + "_5000.txt", record(onVeth) } });
    EXPECT_EQ(2u, listing(dir_).size());
}

TEST_F(OptionsE2E, ipv6GroupsAnySourceAndSourceSpecific)
{
    LURKIT_NEED_VETH();
    // A port can follow an IPv6 group only when the group is in brackets. In the bare ff15::7e:12
    // the last part belongs to the address, so that group uses the default port.
    Process & lurkit = startWith({ "--iface", "vorn0", "[ff15::7e:10]:5000",
                                   "[fe80::2]@[ff35::7e:11]:5000", "ff15::7e:12" },
                                 { "ff15::7e:10", "ff35::7e:11", "ff15::7e:12" }, "vorn0");
    std::string const a = payload("ff15::7e:10"), b = payload("from fe80::2");
    std::string const c = payload("on the default port");
    // The first two datagrams must be dropped, one for its source and one for its port. The third
    // shows that fe80::3 is refused only by the source-specific join, as the any-source group
    // accepts it.
    sendTo("ff35::7e:11", 5000, payload("from fe80::3"), "fe80::3", "vorn1");
    sendTo("ff15::7e:10", lurkit::defaultPort, payload("other port"), "fe80::2", "vorn1");
    sendTo("ff15::7e:10", 5000, a, "fe80::3", "vorn1");
    sendTo("ff35::7e:11", 5000, b, "fe80::2", "vorn1");
    sendTo("ff15::7e:12", lurkit::defaultPort, c, "fe80::2", "vorn1");
    expectFiles(lurkit, { { "ff15--7e-10.txt", record(a) },
                          { "ff35--7e-11.txt", record(b) },
                          { "ff15--7e-12.txt", record(c) } });
}

TEST_F(OptionsE2E, badArgumentsAreRefusedBeforeAnythingIsTouched)
{
    struct Case
    {
        std::vector<std::string> args;
        // 2 where the arguments are wrong in themselves, and then the usage hint follows; 1 where
        // the system has no such interface or directory or cannot use the file, and then the
        // message stands alone.
        int status;
        // Without the leading "lurkit: " and the line end, which the comparison below adds.
        std::string error;              // the first line on stderr
    };
    std::string const usage = "Try 'lurkit --help' for more information.\n";
    std::vector<Case> const cases = {
        { { "10.0.0.1" }, 2, "group '10.0.0.1': 10.0.0.1 is not a multicast group" },
        { { "[2001:db8::1]:5000" }, 2,
          "group '[2001:db8::1]:5000': 2001:db8::1 is not a multicast group" },
        { { "232.1.1.2@232.1.1.1" }, 2,
          "group '232.1.1.2@232.1.1.1': source 232.1.1.2 is a multicast address" },
        { { "233.252.0.1:70000" }, 2,
          "group '233.252.0.1:70000': port '70000' is not a number from 1 to 65535" },
        { { "group.example" }, 2,
          "group 'group.example': 'group.example' is not an IPv4 or IPv6 address" },
        { { "ff02::1:3" }, 2, "group 'ff02::1:3': a link-local group needs --iface" },
        { { "-p", "0" }, 2, "port '0' is not a number from 1 to 65535" },
        { { "-p", "65536" }, 2, "port '65536' is not a number from 1 to 65535" },
        { { "--port", "http" }, 2, "port 'http' is not a number from 1 to 65535" },
        { { "-p" }, 2, "option '--port' requires an argument" },
        { { "233.252.0.1", "233.252.0.2", "233.252.0.1" }, 2, "group '233.252.0.1': given twice" },
        { { "-p", "5000", "233.252.0.1", "233.252.0.1:5000" }, 2,
          "group '233.252.0.1:5000': given twice" },
        { { "-B", "4M" }, 2, "buffer size '4M' is not a number from 0 to 2147483647" },
        { { "--buffer-size=-1" }, 2, "buffer size '-1' is not a number from 0 to 2147483647" },
        { { "--bogus" }, 2, "unrecognized option '--bogus'" },
        { { "--append=yes" }, 2, "option '--append' doesn't allow an argument" },
        { { "-x", "233.252.0.1" }, 2, "invalid option -- 'x'" },
        { { "-s=1" }, 2, "invalid option -- '='" },
        { { "--stats=no" }, 2, "option '--stats' doesn't allow an argument" },
        { { "--check=0" }, 2, "option '--check' doesn't allow an argument" },
        { { "--stat" }, 2, "option '--stat' is ambiguous; possibilities: '--stats' '--status'" },
        { { "-p", "" }, 2, "port '' is not a number from 1 to 65535" },
        { { "-d", "" }, 2, "--dir: the directory name is empty" },
        { { "-i", "" }, 2, "--iface: the interface name is empty" },
        { { "--status=" }, 2, "status interval '' is not a number of seconds from 0.1 to 86400" },
        { { "--metrics", "" }, 2, "--metrics: the file name is empty" },
        { { "--metrics", file1 }, 2, "--metrics " + file1 + " is the record file of " + group1
                                     + ":22344" },
        { { "--format=none", "--stdout" }, 2,
          "--stdout with --format=none: there are no records to write" },
        { { "--mark-gaps" }, 2, "--mark-gaps without --seq" },
        { { "[" + group1 + "," + group2 + "]" }, 2, "group '[" + group1 + "," + group2 + "]': '"
          + group1 + "," + group2 + "' is not an IPv4 or IPv6 address" },
        { { "[]" }, 2, "group '[]': no group address" },
        { { "255.255.255.255@232.1.1.1" }, 2,
          "group '255.255.255.255@232.1.1.1': source 255.255.255.255 is the broadcast address" },
        { { "fe80::2@ff3e::1" }, 2, "group 'fe80::2@ff3e::1': a link-local source needs --iface" },
        { { "-i", "nonexist0" }, 1, "--iface nonexist0: no such interface" },
        { { "233.252.0.1%nonexist0" }, 1,
          "group '233.252.0.1:22344%nonexist0': no such interface nonexist0" },
        { { "--metrics", "." }, 1, "--metrics .: Is a directory" },
        { { "-d", base_ + "/missing" }, 1, "--dir " + base_ + "/missing: No such file or directory" },
        { { "-d", path(file1) }, 1, "--dir " + path(file1) + ": Not a directory" },
    };
    // The old texts show that a refused start empties nothing. The first file also serves the case
    // where --dir names something that is not a directory.
    writeFile(path(file1), "old one\n");
    writeFile(path(file2), "old two\n");
    for (Case const & c : cases) {
        std::string trace;
        for (auto const & a : c.args)
            trace += a.substr(0, 40) + " ";
        SCOPED_TRACE(trace);
        // Plain start, as startWith would wait for joins that must not happen; the program is
        // expected to end by itself.
        Process & lurkit = start("", c.args);
        EXPECT_EQ(c.status, lurkit.wait());
        EXPECT_EQ("lurkit: " + c.error + "\n" + (c.status == 2 ? usage : ""), lurkit.errors());
        EXPECT_EQ("", lurkit.output());
        EXPECT_EQ("old one\n", readFile(path(file1)));
        EXPECT_EQ("old two\n", readFile(path(file2)));
        EXPECT_EQ((std::set<std::string>{ file1, file2 }), listing(dir_));
        EXPECT_FALSE(joined(group1));
        processes_.clear();
    }
}

TEST_F(OptionsE2E, unwritableDirectoryIsRefusedAndLeftAlone)
{
    // As in the no-argument case: root writes past permission bits, sysfs refuses it.
    std::string const locked = base_ + "/locked";
    ASSERT_EQ(0, mkdir(locked.c_str(), 0555));
    std::string dir = locked;
    // access succeeds on a directory of mode 0555 when run as root, and then the case would prove
    // nothing, so /sys takes its place.
    if (access(locked.c_str(), W_OK) == 0)
        dir = "/sys";
    SCOPED_TRACE(dir);
    // Taken beforehand because /sys has entries of its own; the check is that none are added or
    // lost.
    std::set<std::string> const before = listing(dir);
    Process & lurkit = start("", { "-d", dir });
    EXPECT_EQ(1, lurkit.wait());
    std::string const err = lurkit.errors();
    // One line exactly, so no usage hint follows. Of its wording, only the directory and the
    // reason are fixed.
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    EXPECT_NE(std::string::npos, err.find(dir)) << err;
    EXPECT_NE(std::string::npos, err.find("Permission denied")) << err;
    EXPECT_EQ(before, listing(dir));
    EXPECT_FALSE(joined(group1));
}

// Help is printed and the exit status is 0 even when other options and a group stand beside
// --help, and no record file is created.
TEST_F(OptionsE2E, helpAndVersionPrintAndTouchNothing)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string start;              // what stdout begins with
    };
    Case const cases[] = {
        { { "--help" }, "usage: lurkit [OPTION]... [GROUP]...\n" },
        { { "-h" }, "usage: lurkit [OPTION]... [GROUP]...\n" },
        { { "-a", "--help", "233.252.0.1" }, "usage: lurkit [OPTION]... [GROUP]...\n" },
        { { "--version" }, "lurkit " LURKIT_VERSION "\n" },
        { { "-V" }, "lurkit " LURKIT_VERSION "\n" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.args[0]);
        Process & lurkit = start("", c.args);
        EXPECT_EQ(0, lurkit.wait());
        // Position 0 means that the output begins with the text; what follows it is left free.
        EXPECT_EQ(0u, lurkit.output().find(c.start)) << lurkit.output();
        EXPECT_EQ("", lurkit.errors());
        EXPECT_EQ(std::set<std::string>{}, listing(dir_));
        processes_.clear();
    }
    Process & help = start("", { "--help" });
    help.wait();
    for (char const * option : { "--port", "--iface", "--dir", "--append", "--buffer-size",
                                 "--help", "--version", "net.core.rmem_max" })
        EXPECT_NE(std::string::npos, help.output().find(option)) << option;
}

// The receive buffer a socket bound to local was granted, as ss shows it ("rb"); 0 when
// there is no such socket.
static unsigned long grantedBuffer(std::string const & local)
{
    std::string const cmd = "ss -H -uamn src " + local + " 2>/dev/null";
    // The unique_ptr calls pclose on every way out, and not at all if popen failed; the loop
    // condition covers that null as well.
    std::unique_ptr<FILE, int (*)(FILE *)> ss(popen(cmd.c_str(), "r"), pclose);
    std::string text;
    char buf[512];
    while (ss && fgets(buf, sizeof buf, ss.get()))
        text += buf;
    // ss prints the socket's memory as a list such as skmem:(r0,rb131072,t0,...). The search
    // includes the comma before rb, and stoul stops at the one after the digits, which gives
    // 131072 here.
    std::size_t const rb = text.find(",rb");
    return rb == std::string::npos ? 0 : std::stoul(text.substr(rb + 3));
}

TEST_F(OptionsE2E, bufferSizeIsAskedForOnEverySocket)
{
    // The system grants twice what is asked for, at most twice net.core.rmem_max.
    unsigned long const rmemMax = std::stoul(readFile("/proc/sys/net/core/rmem_max"));
    // The first size is granted in full where rmem_max allows it: 65536 gives 131072. The second,
    // 1610612736, is within the option's limit of 2147483647, but its double no longer fits a
    // signed 32-bit int.
    for (unsigned long ask : { 65536ul, 3ul * 1024 * 1024 * 1024 / 2 }) {
        SCOPED_TRACE(ask);
        Process & lurkit = startWith({ "-B", std::to_string(ask), "233.252.0.1:5000",
                                       "233.252.0.2:5000" }, { "233.252.0.1", "233.252.0.2" });
        // Both sockets are looked up, so setting the size on the first alone would fail. ss finds
        // them by group and port because that is the local address they are bound to.
        for (char const * local : { "233.252.0.1:5000", "233.252.0.2:5000" })
            EXPECT_EQ(2 * std::min(ask, rmemMax), grantedBuffer(local)) << local;
        EXPECT_EQ(0, lurkit.stop());
        processes_.clear();
    }
}

TEST_F(OptionsE2E, groupsFileMixesPlainAndPlaylistLinesWithTheCommandLine)
{
    // A channel list as IPTV tools write it, with plain lines and comments among it.
    std::string const list = base_ + "/channels.m3u";
    // Besides the groups, the list has what the reader must cope with: CRLF line ends, #EXTINF
    // lines, an empty line, leading blanks and a comment after a group. The third group has no
    // port and takes the 6000 from -p, as it would on the command line.
    writeFile(list, "#EXTM3U\r\n"
                    "#EXTINF:-1 tvg-id=\"one\",One\r\n"
                    "udp://@233.252.0.1:5000\r\n"
                    "#EXTINF:-1,Two\r\n"
                    "rtp://@233.252.0.2:5004\r\n"
                    "\n"
                    "# plain lines, as on the command line\n"
                    "  233.252.0.3   # three\n"
                    "127.0.0.1@232.1.1.1:5000\n");
    std::string const more = base_ + "/more.txt";
    writeFile(more, "233.252.0.5:6000\n");
    // Standard input as a file of groups, through a shell that hands it over.
    std::string const shell = "exec " LURKIT_BINARY " -p 6000 --groups-file=" + list
                            + " 233.252.0.4 --groups-file - --groups-file " + more
                            + " < " + more + ".in";
    // The shell opens this file as the program's standard input, so it must exist before the
    // process starts. The exec in the command replaces the shell, so that stopping the process and
    // reading its exit status concern lurkit itself.
    writeFile(more + ".in", "udp://@233.252.0.6:6000\n");
    // Made directly rather than by start, since the command is /bin/sh here; it is kept in
    // processes_ like the others.
    Process & lurkit = *processes_.emplace_back(
        new Process({ "/bin/sh", "-c", shell }, dir_, base_ + "/lurkit"));
    std::vector<std::string> const groups = { "233.252.0.1", "233.252.0.2", "233.252.0.3",
                                              "232.1.1.1", "233.252.0.4", "233.252.0.5",
                                              "233.252.0.6" };
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(groups.begin(), groups.end(), [](auto const & g) { return joined(g); });
    })) << lurkit.errors();
    // The port each group must have ended up with: its own where the line gives one, otherwise
    // 6000, whether it came from a file, standard input or the command line.
    std::vector<std::pair<std::string, unsigned>> const to = {
        { "233.252.0.1", 5000 }, { "233.252.0.2", 5004 }, { "233.252.0.3", 6000 },
        { "232.1.1.1", 5000 }, { "233.252.0.4", 6000 }, { "233.252.0.5", 6000 },
        { "233.252.0.6", 6000 } };
    std::vector<std::pair<std::string, std::string>> files;
    for (auto const & [g, port] : to) {
        std::string const f = payload("to " + g);
        sendTo(g, port, f, g == "232.1.1.1" ? "127.0.0.1" : "");
        files.emplace_back(g + ".txt", record(f));
    }
    expectFiles(lurkit, files);
}

TEST_F(OptionsE2E, aBadLineOfAGroupsFileIsToldByItsPlace)
{
    std::string const list = base_ + "/list";
    struct Case
    {
        std::string text;               // of the file
        std::vector<std::string> args;  // beside --groups-file
        int status;
        std::string error;
    };
    Case const cases[] = {
        { "#EXTM3U\nudp://@233.252.0.1:5000\n\nudp://@233.252.0.2:70000\n", {}, 2,
          list + ":4: group '233.252.0.2:70000': port '70000' is not a number from 1 to 65535" },
        { "233.252.0.1\nhttp://example.org/tv\n", {}, 2,
          list + ":2: 'http://' is not udp:// or rtp://" },
        { "# 233.252.0.1\n", {}, 2, list + ": no group in it" },
        { "udp://@233.252.0.1:5000\n", { "233.252.0.1:5000" }, 2,
          list + ":1: group '233.252.0.1:5000': given twice" },
        { "ff02::1\n", {}, 2, list + ":1: group 'ff02::1': a link-local group needs --iface" },
    };
    std::string const usage = "Try 'lurkit --help' for more information.\n";
    for (Case const & c : cases) {
        SCOPED_TRACE(c.error);
        writeFile(list, c.text);
        std::vector<std::string> args = c.args;
        // The file goes after the case's own arguments, so a group named in both places is first
        // met on the command line.
        args.push_back("--groups-file");
        args.push_back(list);
        Process & lurkit = start("", args);
        EXPECT_EQ(c.status, lurkit.wait());
        EXPECT_EQ("lurkit: " + c.error + "\n" + usage, lurkit.errors());
        EXPECT_EQ(std::set<std::string>{}, listing(dir_));
        processes_.clear();
    }
    // A file that cannot be read is a matter of the system, not of the arguments: status 1 and no
    // usage hint. base_ itself serves as the directory given in place of a file.
    for (std::string const & missing : { base_ + "/none", base_ }) {
        Process & lurkit = start("", { "--groups-file", missing });
        EXPECT_EQ(1, lurkit.wait());
        EXPECT_EQ("lurkit: --groups-file " + missing + ": "
                  + (missing == base_ ? "Is a directory" : "No such file or directory") + "\n",
                  lurkit.errors());
        processes_.clear();
    }
}

TEST_F(OptionsE2E, oneGroupOnTwoInterfacesIsTwoSeriesAndTwoStreamsOfLines)
{
    LURKIT_NEED_VETH();
    std::string const g = "233.252.0.9";
    std::string const metrics = base_ + "/m.prom";
    // The group on 5001 gets vorn0 from -i and not from a suffix of its own, so neither its file
    // name, its lines nor its metrics name an interface.
    Process & lurkit = startWith({ "--format=json", "--metrics", metrics, "-i", "vorn0",
                                   g + ":5000%lo", g + ":5000%vorn0", g + ":5001" },
                                 { g }, "lo");
    EXPECT_TRUE(waitFor([&] { return joinedOn(g, "vorn0"); }));
    sendTo(g, 5000, payload("through lo"), "", "lo");
    // Two datagrams here against one through lo, so counts credited to the wrong interface would
    // show.
    for (int k = 0; k < 2; ++k)
        sendTo(g, 5000, payload("through vorn0"), "", "vorn1");
    sendTo(g, 5001, payload("no interface of its own"), "", "vorn1");
    struct Stream
    {
        std::string file;
        // For port 5001 the text runs straight from the port to the source, which proves that no
        // iface field stands between them.
        std::string fields;             // of each line
        std::string series;             // of the metrics
        unsigned datagrams;
    };
    std::string const labels = "{group=\"" + g + "\",port=\"";
    Stream const streams[] = {
        { g + "_5000%lo.jsonl", ",\"group\":\"" + g + "\",\"port\":5000,\"iface\":\"lo\",",
          labels + "5000\",iface=\"lo\",monitor=\"m\"}", 1 },
        { g + "_5000%vorn0.jsonl", ",\"group\":\"" + g + "\",\"port\":5000,\"iface\":\"vorn0\",",
          labels + "5000\",iface=\"vorn0\",monitor=\"m\"}", 2 },
        { g + "_5001.jsonl", ",\"group\":\"" + g + "\",\"port\":5001,\"source\":",
          labels + "5001\",monitor=\"m\"}", 1 },
    };
    for (Stream const & s : streams)
        EXPECT_TRUE(waitFor([&] {
            std::string const text = readFile(path(s.file));
            // Each datagram makes one line of JSON, so line ends count the records; the cast is
            // there because std::count returns a signed number.
            return std::size_t(std::count(text.begin(), text.end(), '\n')) == s.datagrams;
        })) << s.file;
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ("", lurkit.errors());
    // Read after the program has ended, so the totals are the final ones.
    std::string const prom = readFile(metrics);
    for (Stream const & s : streams) {
        SCOPED_TRACE(s.file);
        std::istringstream lines(readFile(path(s.file)));
        for (std::string line; std::getline(lines, line);)
            EXPECT_NE(std::string::npos, line.find(s.fields)) << line;
        // The line end before the name ties the match to the start of a line, and the one after
        // the number keeps a total of 1 from matching 10 or 12.
        EXPECT_NE(std::string::npos,
                  prom.find("\nlurkit_datagrams_total" + s.series + " "
                            + std::to_string(s.datagrams) + "\n")) << prom;
    }
}
