/*
 * Checks the text rules of the GROUP syntax, the number parsers and the record file names with
 * tables of inputs and expected results. Tables of accepted text compare the returned fields;
 * tables of refused text catch BadArgument and compare the whole message, so changing the wording
 * of an error means changing a row here. In those loops an ADD_FAILURE directly after the call
 * reports text that was wrongly taken and lets the remaining rows run. The tests share no state:
 * each builds its own table, and only the file name test uses the group() helper.
 */
#include "Examples/Lurkit/config/GroupSpec.hpp"

#include "Examples/Lurkit/config/Config.hpp"

#include <gtest/gtest.h>

namespace {

    using lurkit::BadArgument;
    using lurkit::GroupConfig;
    using lurkit::GroupSpec;
    using lurkit::parseGroupSpec;

    // One text that must parse, with the fields it must give. An empty source means any source and
    // port 0 means that the text names none, as in GroupSpec itself.
    struct Good
    {
        // Also the trace label of the row, so each text should be distinct enough to find.
        char const * text;
        bool ipv6;
        char const * group;
        char const * source;
        unsigned port;
    };

    // Covers both families with and without source, brackets and port; the interface suffix has a
    // test of its own.
    TEST(GroupSpec, readsEveryForm)
    {
        // The rows with a colon in an IPv6 text matter most: ff15::1:5000 is wholly an address and
        // leaves the port 0, while [ff15::1]:5000 splits into ff15::1 and 5000. FF15:0::0:1 must
        // come back as ff15::1, because addresses are returned in canonical text, and port 05353
        // is 5353, not octal.
        Good const cases[] = {
            { "233.252.0.1", false, "233.252.0.1", "", 0 },
            { "233.252.0.1:5000", false, "233.252.0.1", "", 5000 },
            { "224.0.0.251:05353", false, "224.0.0.251", "", 5353 },
            { "239.255.255.255:65535", false, "239.255.255.255", "", 65535 },
            { "10.0.0.1@232.1.1.1", false, "232.1.1.1", "10.0.0.1", 0 },
            { "10.0.0.1@232.1.1.1:1", false, "232.1.1.1", "10.0.0.1", 1 },
            { "ff15::1", true, "ff15::1", "", 0 },
            { "FF15:0::0:1", true, "ff15::1", "", 0 },
            { "ff15::1:5000", true, "ff15::1:5000", "", 0 },
            { "[ff15::1]", true, "ff15::1", "", 0 },
            { "[ff15::1]:5000", true, "ff15::1", "", 5000 },
            { "2001:db8::1@ff3e::1", true, "ff3e::1", "2001:db8::1", 0 },
            { "[2001:db8::1]@[ff3e::1]:5000", true, "ff3e::1", "2001:db8::1", 5000 },
            { "2001:db8::1@[ff3e::1]:5000", true, "ff3e::1", "2001:db8::1", 5000 },
        };
        for (Good const & c : cases) {
            // Names the text in every failure of this round; the EXPECTs go on after a mismatch,
            // so one row can report several wrong fields.
            SCOPED_TRACE(c.text);
            GroupSpec const g = parseGroupSpec(c.text);
            EXPECT_EQ(c.ipv6, g.ipv6);
            // A char pointer against a std::string compares the characters, not the addresses.
            EXPECT_EQ(c.group, g.group);
            EXPECT_EQ(c.source, g.source);
            EXPECT_EQ(c.port, g.port);
        }
        EXPECT_FALSE(parseGroupSpec("ff15::1").linkScope);
        EXPECT_FALSE(parseGroupSpec("ff3e::1").linkScope);
        EXPECT_FALSE(parseGroupSpec("224.0.0.1").linkScope);
        // Scope digits 1 and 2 count whatever the flags digit before them is: 0 in ff02, 1 in ff12
        // and 3 in ff32. A test for the prefix ff02 alone would miss the last two.
        for (char const * text : { "ff02::1", "ff01::1", "ff12::1", "ff32::1" })
            EXPECT_TRUE(parseGroupSpec(text).linkScope) << text;
    }

    // Sources with a narrow reach are accepted; only an IPv6 link-local one is flagged as needing
    // an interface.
    TEST(GroupSpec, sourcesOfOneHostOrLinkAreTaken)
    {
        // A loopback source is how one host tests a source-specific join.
        EXPECT_EQ("127.0.0.2", parseGroupSpec("127.0.0.2@232.1.1.1").source);
        EXPECT_EQ("::1", parseGroupSpec("::1@ff3e::1").source);
        // Loopback is not link-local, so ::1 must not ask for an interface.
        EXPECT_FALSE(parseGroupSpec("::1@ff3e::1").linkLocalSource);
        EXPECT_FALSE(parseGroupSpec("169.254.0.1@232.1.1.1").linkLocalSource);
        EXPECT_TRUE(parseGroupSpec("fe80::2@ff3e::1").linkLocalSource);
        // febf is the top of fe80::/10: ten bits are fixed, so the second byte runs from 80 to bf.
        // Comparing the first two bytes with fe80 would fail here.
        EXPECT_TRUE(parseGroupSpec("[febf::1]@[ff3e::1]:5000%eth0").linkLocalSource);
    }

    // The interface must be split off without disturbing how source, group and port are read.
    TEST(GroupSpec, anInterfaceAfterThePercentSign)
    {
        struct Case
        {
            char const * text;
            char const * group;
            char const * source;
            unsigned port;
            char const * iface;
        };
        // In the a@b row the '@' after the '%' belongs to the interface name, so the source has to
        // be looked for only before the first '%'. The row fifteen-chars-x is exactly 15 bytes,
        // the longest name allowed; its 16-byte counterpart is among the refused texts.
        Case const cases[] = {
            { "239.1.1.1", "239.1.1.1", "", 0, "" },
            { "239.1.1.1%eth1", "239.1.1.1", "", 0, "eth1" },
            { "239.1.1.1:5000%eth1", "239.1.1.1", "", 5000, "eth1" },
            { "10.0.0.1@232.1.1.1:5000%br-lan.10", "232.1.1.1", "10.0.0.1", 5000, "br-lan.10" },
            { "ff15::1%eth1", "ff15::1", "", 0, "eth1" },
            { "ff15::1:5000%eth1", "ff15::1:5000", "", 0, "eth1" },
            { "[ff15::1]:5000%eth1", "ff15::1", "", 5000, "eth1" },
            { "[ff15::1]%eth1", "ff15::1", "", 0, "eth1" },
            { "[2001:db8::1]@[ff3e::1]%a@b", "ff3e::1", "2001:db8::1", 0, "a@b" },
            { "ff02::1%lo", "ff02::1", "", 0, "lo" },
            { "239.1.1.1%fifteen-chars-x", "239.1.1.1", "", 0, "fifteen-chars-x" },
        };
        for (Case const & c : cases) {
            SCOPED_TRACE(c.text);
            GroupSpec const g = parseGroupSpec(c.text);
            EXPECT_EQ(c.group, g.group);
            EXPECT_EQ(c.source, g.source);
            EXPECT_EQ(c.port, g.port);
            EXPECT_EQ(c.iface, g.iface);
        }
    }

    // One text that must be refused, and why.
    struct Bad
    {
        char const * text;
        // Only the part after "group 'TEXT': ", which the loop puts in front.
        char const * reason;
    };

    // Each row has one expected reason, so the table also fixes which complaint wins when a text
    // could be faulted in several ways.
    TEST(GroupSpec, refusesWithTheReason)
    {
        Bad const cases[] = {
            { "", "no group address" },
            { "10.0.0.1", "10.0.0.1 is not a multicast group" },
            { "::1", "::1 is not a multicast group" },
            { "233.252.0", "'233.252.0' is not an IPv4 or IPv6 address" },
            { "233.252.0.01", "'233.252.0.01' is not an IPv4 or IPv6 address" },
            { "0xe9fc0001", "'0xe9fc0001' is not an IPv4 or IPv6 address" },
            { "groups.example", "'groups.example' is not an IPv4 or IPv6 address" },
            { "233.252.0.1:", "no port after ':'" },
            { "233.252.0.1:0", "port '0' is not a number from 1 to 65535" },
            { "233.252.0.1:65536", "port '65536' is not a number from 1 to 65535" },
            { "233.252.0.1:0x50", "port '0x50' is not a number from 1 to 65535" },
            { "233.252.0.1:-1", "port '-1' is not a number from 1 to 65535" },
            { "233.252.0.1: 80", "port ' 80' is not a number from 1 to 65535" },
            { "[233.252.0.1]:80", "brackets are for IPv6 addresses" },
            { "[ff15::1", "no ']' after '['" },
            { "[ff15::1]5000", "unexpected '5000' after ']'" },
            { "[ff15::1]:", "no port after ':'" },
            { "232.1.1.2@232.1.1.1", "source 232.1.1.2 is a multicast address" },
            { "0.0.0.0@232.1.1.1", "source 0.0.0.0 is the unspecified address" },
            { "ff3e::2@ff3e::1", "source ff3e::2 is a multicast address" },
            { "@232.1.1.1", "no source address before '@'" },
            { "host@232.1.1.1", "source 'host' is not an IPv4 or IPv6 address" },
            { "10.0.0.1@ff3e::1", "source and group are not of one address family" },
            { "2001:db8::1@232.1.1.1", "source and group are not of one address family" },
            { "[2001:db8::1]x@ff3e::1", "unexpected 'x' after the source" },
            { "255.255.255.255@232.1.1.1", "source 255.255.255.255 is the broadcast address" },
            { "::ffff:10.0.0.1@ff3e::1", "source ::ffff:10.0.0.1 is an IPv4-mapped address" },
            { "::@ff3e::1", "source :: is the unspecified address" },
            { "[239.1.1.1,239.1.1.2]", "'239.1.1.1,239.1.1.2' is not an IPv4 or IPv6 address" },
            { "239.1.1.1,239.1.1.2", "'239.1.1.1,239.1.1.2' is not an IPv4 or IPv6 address" },
            { "[]", "no group address" },
            { "[[]]", "unexpected ']' after ']'" },
            { "[239.1.1.1]", "brackets are for IPv6 addresses" },
            { "239.1.1.1%", "no interface name after '%'" },
            { "239.1.1.1:5000%", "no interface name after '%'" },
            { "%eth0", "no group address" },
            { "239.1.1.1%a/b", "'a/b' is not an interface name" },
            { "239.1.1.1%eth0:1", "'eth0:1' is not an interface name" },
            { "239.1.1.1%a b", "'a b' is not an interface name" },
            { "239.1.1.1%..", "'..' is not an interface name" },
            { "239.1.1.1%sixteen-chars-xx", "'sixteen-chars-xx' is not an interface name" },
            { "[ff15::1%eth1]:5000", "the interface goes last, as in [ff15::1]:5000%eth1" },
            { "239.1.1.1%eth1:5000", "'eth1:5000' is not an interface name" },
            { "10.0.0.1%eth1@232.1.1.1", "10.0.0.1 is not a multicast group" },
        };
        for (Bad const & c : cases) {
            SCOPED_TRACE(c.text);
            try {
                // The result is dropped on purpose: only the exception counts.
                parseGroupSpec(c.text);
                ADD_FAILURE() << "accepted";
            } catch (BadArgument const & e) {
                // The message must quote the text as it was given, before any splitting, so that
                // the user can find it on the command line.
                EXPECT_EQ(std::string("group '") + c.text + "': " + c.reason, e.what());
            }
        }
    }

    // Leading zeros are accepted and signs, exponents, hex and blanks are not.
    TEST(GroupSpec, decimalNumbersOnly)
    {
        EXPECT_EQ(22344u, lurkit::parseDecimal("022344", 0, 65535, "port"));
        EXPECT_EQ(10u, lurkit::parseDecimal("010", 0, 100, "count"));
        // The largest unsigned long with itself as max: an overflow check must still let the limit
        // through.
        EXPECT_EQ(~0ul, lurkit::parseDecimal(std::to_string(~0ul), 0, ~0ul, "count"));
        // 18446744073709551616 is 2^64; in a 64-bit unsigned long it would wrap to 0, which lies
        // within 0 to 100, so overflow has to be noticed while reading. 101 is merely one past
        // max.
        for (char const * text : { "", "+1", "-0", "1e3", "0x10", "12 ", "18446744073709551616",
                                   "101" }) {
            SCOPED_TRACE(text);
            try {
                lurkit::parseDecimal(text, 0, 100, "count");
                ADD_FAILURE() << "accepted";
            } catch (BadArgument const & e) {
                EXPECT_EQ(std::string("count '") + text + "' is not a number from 0 to 100",
                          e.what());
            }
        }
    }

    // The results are compared exactly, not within a tolerance, so parsing must give the same
    // double as the literal.
    TEST(GroupSpec, secondsWithFractions)
    {
        EXPECT_EQ(10.0, lurkit::parseSeconds("10", 0.01, 86400, "silence"));
        EXPECT_EQ(0.25, lurkit::parseSeconds("0.25", 0.01, 86400, "silence"));
        EXPECT_EQ(0.5, lurkit::parseSeconds(".5", 0.01, 86400, "silence"));
        EXPECT_EQ(2.0, lurkit::parseSeconds("2.", 0.01, 86400, "silence"));
        // Equal to min, and the next row equals max: both bounds are inclusive.
        EXPECT_EQ(0.01, lurkit::parseSeconds("0.010", 0.01, 86400, "silence"));
        EXPECT_EQ(86400.0, lurkit::parseSeconds("086400.0", 0.01, 86400, "silence"));
        // 0.009 and 86400.01 are just out of range. 1e2, 0x1, inf and nan are forms strtod reads,
        // so a parser built on it must check the characters first.
        for (char const * text : { "", ".", "0", "0.009", "86400.01", "-1", "+1", "1e2", "0x1",
                                   "inf", "nan", "1.2.3", " 1", "1s", "1,5" }) {
            SCOPED_TRACE(text);
            try {
                lurkit::parseSeconds(text, 0.01, 86400, "silence");
                ADD_FAILURE() << "accepted";
            } catch (BadArgument const & e) {
                // The bounds are printed in short form, 0.01 and 86400, without trailing zeros.
                EXPECT_EQ(std::string("silence '") + text
                          + "' is not a number of seconds from 0.01 to 86400", e.what());
            }
        }
    }

    // Builds a group as recordFileNames takes it; the source comes first, as in SOURCE@GROUP.
    // iface must not be null, since its first character decides ownIface.
    GroupConfig group(char const * source, char const * address, unsigned port,
                      char const * iface = "")
    {
        GroupConfig g;
        g.source = source;
        g.group = address;
        g.port = port;
        g.iface = iface;
        g.ownIface = *iface != 0;
        return g;
    }

    // The names depend on the whole list, so each row gives a complete list and the file names in
    // the same order.
    TEST(GroupSpec, recordFileNames)
    {
        struct Case
        {
            std::vector<GroupConfig> groups;
            std::vector<std::string> files;
        };
        Case const cases[] = {
            { { group("", "233.251.240.1", 22344), group("", "233.251.240.2", 22344) },
              { "233.251.240.1", "233.251.240.2" } },
            { { group("10.0.0.1", "232.1.1.1", 5000) }, { "232.1.1.1" } },
            { { group("", "ff15::1", 5000), group("", "ff02::1:ff00:1", 5000) },
              { "ff15--1", "ff02--1-ff00-1" } },
            { { group("", "233.252.0.1", 5000), group("", "233.252.0.1", 5001),
                group("", "233.252.0.2", 5000) },
              { "233.252.0.1_5000", "233.252.0.1_5001", "233.252.0.2" } },
            { { group("", "232.1.1.1", 5000), group("10.0.0.1", "232.1.1.1", 5000),
                group("10.0.0.2", "232.1.1.1", 5000) },
              { "232.1.1.1_5000", "10.0.0.1@232.1.1.1_5000",
                "10.0.0.2@232.1.1.1_5000" } },
            { { group("2001:db8::1", "ff3e::1", 5000), group("", "ff3e::1", 5000) },
              { "2001-db8--1@ff3e--1_5000", "ff3e--1_5000" } },
            { { group("", "239.1.1.1", 5000, "eth1") }, { "239.1.1.1%eth1" } },
            { { group("", "239.1.1.1", 5000, "eth1"), group("", "239.1.1.1", 5000, "eth2"),
                group("", "239.1.1.1", 5000), group("10.0.0.1", "239.1.1.1", 5000, "eth1"),
                group("", "ff15::1", 5000, "eth1") },
              { "239.1.1.1_5000%eth1", "239.1.1.1_5000%eth2", "239.1.1.1_5000",
                "10.0.0.1@239.1.1.1_5000%eth1", "ff15--1%eth1" } },
        };
        for (Case const & c : cases) {
            std::vector<std::string> const files = lurkit::recordFileNames(c.groups);
            // Compares the count and the order as well as the names.
            EXPECT_EQ(c.files, files);
            // Checked on the real results, so the rule also holds for a name that differs from the
            // expected one.
            for (std::string const & f : files)
                EXPECT_EQ(std::string::npos, f.find_first_of(":/")) << f;
        }
    }

}
