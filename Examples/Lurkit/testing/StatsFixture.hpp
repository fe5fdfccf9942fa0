#ifndef LURKIT_TESTING_STATSFIXTURE_HPP
#define LURKIT_TESTING_STATSFIXTURE_HPP

// What the unit tests of the counters and of their readers share.

#include "Examples/Lurkit/config/Config.hpp"
#include "Examples/Lurkit/receive/Stats.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace lurkit::test {

    // carried() and a datagram of that many bytes, without sender or time; returns the
    // drops just before it.
    inline std::uint64_t datagram(GroupStats & s, std::size_t bytes, std::uint32_t dropCount)
    {
        std::string const frame(bytes, '\0');
        Datagram d;
        d.bytes = frame;
        s.datagram(d);
        return s.carried(dropCount);
    }

    // One more record written, and whether its frame was cut short.
    inline void recorded(GroupStats & s, bool truncated)
    {
        s.recordsWritten(s.counts().records + 1);
        if (truncated)
            s.truncatedFrame();
    }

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
