/*
 * Checks how one line of a groups file becomes a group text, and how a whole stream becomes a list
 * of groups with their origins. The line tests call groupOfLine directly, so their messages carry
 * no position; the stream test goes through readGroups, which puts the file name and line number
 * in front. Whether a text is a valid GROUP is not checked at this stage.
 */
#include "Examples/Lurkit/config/GroupsFile.hpp"

#include "Examples/Lurkit/config/GroupSpec.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

    // The reason a line is refused. A line that is wrongly taken gives a text that matches no
    // expected reason, so the failure shows what it was taken as.
    std::string refusal(std::string const & line)
    {
        try {
            return "taken as '" + lurkit::groupOfLine(line) + "'";
        } catch (lurkit::BadArgument const & e) {
            return e.what();
        }
    }

}

// An empty result means that the line names no group, which is not an error: blank lines, comments
// and playlist tags all give it.
TEST(GroupsFile, eachLineAsTheGroupItNames)
{
    std::pair<char const *, char const *> const cases[] = {
        // The command line's syntax, as it is.
        { "239.1.1.1", "239.1.1.1" },
        { "239.1.1.1:5000", "239.1.1.1:5000" },
        { "10.0.0.1@232.1.1.1:5000%eth1", "10.0.0.1@232.1.1.1:5000%eth1" },
        { "[ff15::1]:5000", "[ff15::1]:5000" },
        // Blanks around it, a CR before the newline, a comment after it.
        { " \t239.1.1.1:5000 \r", "239.1.1.1:5000" },
        { "239.1.1.1:5000# news", "239.1.1.1:5000" },
        { "239.1.1.1:5000  # news", "239.1.1.1:5000" },
        // Playlist lines as IPTV tools write them.
        { "udp://@239.1.1.1:5000", "239.1.1.1:5000" },
        { "rtp://@239.1.1.1:5004", "239.1.1.1:5004" },
        { "UDP://@239.1.1.1:5000", "239.1.1.1:5000" },
        { "udp://10.0.0.1@232.1.1.1:5000", "10.0.0.1@232.1.1.1:5000" },
        { "udp://@[ff15::1]:5000", "[ff15::1]:5000" },
        { "udp://@239.1.1.1", "239.1.1.1" },
        { "udp://@239.1.1.1:5000%eth1", "239.1.1.1:5000%eth1" },
        // No group at all.
        { "", "" },
        { "  \r", "" },
        { "# a comment", "" },
        { "  # indented", "" },
        { "#EXTM3U", "" },
        { "#EXTM3U x-tvg-url=\"http://example.org/epg.xml\"", "" },
        { "#EXTINF:-1 tvg-id=\"news\" group-title=\"News\",News 24", "" },
        { "#EXTVLCOPT:network-caching=1000", "" },
    };
    for (auto const & [line, group] : cases)
        EXPECT_EQ(group, lurkit::groupOfLine(line)) << line;
}

TEST(GroupsFile, aLineThatCannotBeAGroupIsRefused)
{
    std::pair<char const *, char const *> const cases[] = {
        { "http://example.org/news.ts", "'http://' is not udp:// or rtp://" },
        { "udp://@239.1.1.1:5000?pkt_size=1316",
          "'udp://@239.1.1.1:5000?pkt_size=1316': a URL with a path or options is not a group" },
        { "udp://@239.1.1.1:5000/", "'udp://@239.1.1.1:5000/': a URL with a path or options"
                                    " is not a group" },
        { "239.1.1.1 239.1.1.2", "one group a line, not '239.1.1.1 239.1.1.2'" },
        { "udp://@ 239.1.1.1", "one group a line, not ' 239.1.1.1'" },
    };
    for (auto const & [line, why] : cases)
        EXPECT_EQ(why, refusal(line)) << line;
}

TEST(GroupsFile, readsAPlaylistAndTellsWhereALineIsBad)
{
    std::istringstream playlist(
        "#EXTM3U\r\n"
        "#EXTINF:-1,News\r\n"
        "udp://@239.1.1.1:5000\r\n"
        "\r\n"
        "#EXTINF:-1,Sport\r\n"
        "rtp://10.0.0.1@232.1.1.1:5004\r\n"
        "239.1.1.3");                   // no newline after the last line
    std::vector<lurkit::FileGroup> const groups = lurkit::readGroups(playlist, "tv.m3u");
    // ASSERT, not EXPECT, because the lines below index three elements.
    ASSERT_EQ(3u, groups.size());
    EXPECT_EQ("239.1.1.1:5000", groups[0].text);
    EXPECT_EQ("tv.m3u:3", groups[0].origin);
    EXPECT_EQ("10.0.0.1@232.1.1.1:5004", groups[1].text);
    EXPECT_EQ("tv.m3u:6", groups[1].origin);
    EXPECT_EQ("239.1.1.3", groups[2].text);
    EXPECT_EQ("tv.m3u:7", groups[2].origin);

    struct Case
    {
        std::string text;
        std::string why;
    };
    // One bad line refuses the whole file, even after a good first line. In the fourth row 4096
    // blanks fill the bound and the '2' after them is one byte too many, although trimming would
    // leave a short group.
    Case const cases[] = {
        { "239.1.1.1\n\nhttp://x/y\n239.1.1.2\n", "list:3: 'http://' is not udp:// or rtp://" },
        { "# nothing but comments\n\n", "list: no group in it" },
        { "", "list: no group in it" },
        { std::string(lurkit::maxLineBytes, ' ') + "239.1.1.1\n", "list:1: longer than 4096 bytes" },
        { "239.1.1.1\n" + std::string(1 << 20, 'x'), "list:2: longer than 4096 bytes" },
    };
    for (Case const & c : cases) {
        std::istringstream in(c.text);
        try {
            lurkit::readGroups(in, "list");
            ADD_FAILURE() << "accepted: " << c.why;
        } catch (lurkit::BadArgument const & e) {
            EXPECT_EQ(c.why, e.what());
        }
    }
    // A line just at the bound is taken.
    std::istringstream longest(std::string(lurkit::maxLineBytes - 9, ' ') + "239.1.1.1\n");
    EXPECT_EQ(1u, lurkit::readGroups(longest, "list").size());
}
