#ifndef LURKIT_STATS_TEST_HPP
#define LURKIT_STATS_TEST_HPP

// What the unit tests of the counters and of their readers share.

#include "Examples/Lurkit/Config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace lurkit::test {

    inline GroupConfig group(std::string g, unsigned port = 22344, std::string source = "")
    {
        GroupConfig c;
        c.group = g;
        c.port = port;
        c.source = source;
        c.ipv6 = g.find(':') != std::string::npos;
        c.name = g;
        c.setAddresses();
        return c;
    }

    // A fresh directory per test, removed after it.
    class TempDirTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            char tmpl[] = "/tmp/lurkit-test.XXXXXX";
            ASSERT_NE(nullptr, mkdtemp(tmpl));
            dir_ = tmpl;
        }
        void TearDown() override
        {
            EXPECT_EQ(0, std::system(("rm -rf '" + dir_ + "'").c_str()));
        }

        std::string dir_;
    };

}

#endif
