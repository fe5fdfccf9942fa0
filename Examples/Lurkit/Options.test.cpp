/*
 * Checks what parseCommandLine() makes of argument lists: the groups with their ports, file names
 * and interfaces, the settings of the whole run, and the help and version texts. parse() plays the
 * part of main()'s argument vector, and describe() folds one GroupConfig into a single line, so
 * that a case compares whole lists of strings and a mismatch reads as text.
 */
#include "Examples/Lurkit/Options.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

    // The pointers in argv point into args' own strings, so the program name has to go in before
    // they are taken: a later insert could move the strings. They last only for this call.
    lurkit::Invocation parse(std::vector<std::string> args)
    {
        args.insert(args.begin(), "lurkit");
        std::vector<char const *> argv;
        for (auto const & a : args)
            argv.push_back(a.c_str());
        return lurkit::parseCommandLine(int(argv.size()), argv.data());
    }

    // A group as the test states it: "[source@]group:port file [shared]".
    std::string describe(lurkit::GroupConfig const & g)
    {
        return (g.source.empty() ? "" : g.source + "@") + g.group + ":" + std::to_string(g.port)
             + " " + g.name + ".txt" + (g.shared ? " shared" : "") + (g.iface.empty() ? "" : " on " + g.iface);
    }

    TEST(Options, groupsPortsFilesAndSharing)
    {
        std::string const d1 = lurkit::defaultGroup(1), d2 = lurkit::defaultGroup(2);
        struct Case
        {
            std::vector<std::string> args;
            std::vector<std::string> groups;
        };
        Case const cases[] = {
            { {}, { d1 + ":22344 " + d1 + ".txt", d2 + ":22344 " + d2 + ".txt" } },
            { { "-p", "5000" }, { d1 + ":5000 " + d1 + ".txt", d2 + ":5000 " + d2 + ".txt" } },
            { { "-ilo" }, { d1 + ":22344 " + d1 + ".txt on lo", d2 + ":22344 " + d2 + ".txt on lo" } },
            { { "233.252.0.1", "--port=6000", "233.252.0.1:22344" },
              { "233.252.0.1:6000 233.252.0.1_6000.txt", "233.252.0.1:22344 233.252.0.1_22344.txt" } },
            { { "232.1.1.1:5000", "10.0.0.1@232.1.1.1:5000", "10.0.0.2@232.1.1.1:5001" },
              { "232.1.1.1:5000 232.1.1.1_5000.txt shared",
                "10.0.0.1@232.1.1.1:5000 10.0.0.1@232.1.1.1_5000.txt shared",
                "10.0.0.2@232.1.1.1:5001 10.0.0.2@232.1.1.1_5001.txt" } },
            { { "-i", "vorn0", "[fe80::2]@[ff32::1]:5000", "--", "ff15::1" },
              { "fe80::2@ff32::1:5000 ff32--1.txt on vorn0", "ff15::1:22344 ff15--1.txt on vorn0" } },
        };
        for (Case const & c : cases) {
            lurkit::Invocation const run = parse(c.args);
            EXPECT_EQ("", run.print);
            std::vector<std::string> groups;
            for (auto const & g : run.config.groups)
                groups.push_back(describe(g));
            EXPECT_EQ(c.groups, groups);
        }
    }

    TEST(Options, theRunsSettings)
    {
        lurkit::Config const defaults = parse({}).config;
        EXPECT_FALSE(defaults.append);
        EXPECT_EQ("", defaults.dir);
        EXPECT_EQ("", defaults.iface);
        EXPECT_EQ(lurkit::defaultConfig().rcvbuf, defaults.rcvbuf);

        // Short options combine: in "-ad" the a is a plain switch and the d takes the next
        // argument, "/tmp".
        lurkit::Config const c = parse({ "-ad", "/tmp", "-B", "0", "--iface", "lo" }).config;
        EXPECT_TRUE(c.append);
        EXPECT_EQ("/tmp", c.dir);
        EXPECT_EQ("lo", c.iface);
        // Zero is kept as a value of its own and not replaced by the default.
        EXPECT_EQ(0u, c.rcvbuf);
        EXPECT_EQ(65536u, parse({ "--buffer-size=65536", "-B", "65536" }).config.rcvbuf);
    }

    TEST(Options, helpAndVersionAreTextsToPrint)
    {
        EXPECT_EQ(0u, parse({ "--help" }).print.find("usage: lurkit [OPTION]... [GROUP]...\n"));
        EXPECT_EQ(0u, parse({ "-p", "1", "-h", "10.0.0.1" }).print.find("usage: lurkit"));
        std::string const version = parse({ "-V" }).print;
        EXPECT_EQ(0u, version.find("lurkit ")) << version;
        EXPECT_EQ(1, std::count(version.begin(), version.end(), '\n')) << version;
        EXPECT_EQ(version, parse({ "--version" }).print);
    }

}
