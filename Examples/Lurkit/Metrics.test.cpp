#include "Examples/Lurkit/Metrics.hpp"

#include "Examples/Lurkit/Metrics.test.hpp"
#include "Examples/Lurkit/Stats.test.hpp"
#include "Utils/Exception.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

    using lurkit::test::group;
    using lurkit::test::parse;

    using MetricsTest = lurkit::test::TempDirTest;

    std::string slurp(std::string const & path)
    {
        std::ifstream in(path);
        std::ostringstream os;
        os << in.rdbuf();
        return os.str();
    }

}

TEST_F(MetricsTest, everyCounterPerGroupAndUp)
{
    lurkit::GroupStats a(group("233.251.240.1", 22344));
    lurkit::GroupStats b(group("232.1.1.1", 5000, "10.0.0.1"));
    for (int i = 0; i < 5; ++i) {
        a.datagram(60, i < 3 ? 0 : 2);
        a.recorded(i == 4);
    }
    b.datagram(1014, 0);
    b.recorded(false);
    b.dropsNow(7);

    lurkit::test::Exposition const e = parse(lurkit::metricsText({ &a, &b }, true));
    EXPECT_TRUE(e.errors.empty()) << testing::PrintToString(e.errors);
    std::map<std::string, double> const expected = {
        { "lurkit_datagrams_total{group=\"233.251.240.1\",port=\"22344\"}", 5 },
        { "lurkit_records_total{group=\"233.251.240.1\",port=\"22344\"}", 5 },
        { "lurkit_truncated_total{group=\"233.251.240.1\",port=\"22344\"}", 1 },
        { "lurkit_kernel_drops_total{group=\"233.251.240.1\",port=\"22344\"}", 2 },
        { "lurkit_bytes_total{group=\"233.251.240.1\",port=\"22344\"}", 300 },
        { "lurkit_datagrams_total{group=\"232.1.1.1\",port=\"5000\",source=\"10.0.0.1\"}", 1 },
        { "lurkit_records_total{group=\"232.1.1.1\",port=\"5000\",source=\"10.0.0.1\"}", 1 },
        { "lurkit_truncated_total{group=\"232.1.1.1\",port=\"5000\",source=\"10.0.0.1\"}", 0 },
        { "lurkit_kernel_drops_total{group=\"232.1.1.1\",port=\"5000\",source=\"10.0.0.1\"}", 7 },
        { "lurkit_bytes_total{group=\"232.1.1.1\",port=\"5000\",source=\"10.0.0.1\"}", 1014 },
        { "lurkit_up", 1 },
    };
    EXPECT_EQ(expected, e.samples);
    for (auto const & name : { "lurkit_datagrams_total", "lurkit_records_total",
                               "lurkit_truncated_total", "lurkit_kernel_drops_total",
                               "lurkit_bytes_total" }) {
        EXPECT_EQ("counter", e.types.at(name)) << name;
        EXPECT_FALSE(e.help.at(name).empty()) << name;
    }
    EXPECT_EQ("gauge", e.types.at("lurkit_up"));

    EXPECT_EQ(0, parse(lurkit::metricsText({ &a }, false)).samples.at("lurkit_up"));
}

TEST_F(MetricsTest, theParserCatchesWhatIsWrong)
{
    EXPECT_EQ(1u, parse("x{a=\"1\"} 1\nx{a=\"1\"} 2\n").errors.size());
    EXPECT_EQ(1u, parse("x{a=1} 1\n").errors.size());
    EXPECT_EQ(1u, parse("x 1").errors.size());
    EXPECT_EQ(1u, parse("# TYPE x counter\n# TYPE x gauge\n").errors.size());
    EXPECT_EQ(1u, parse("x 1\n# TYPE x counter\n").errors.size());
    EXPECT_EQ(0u, parse("# TYPE x counter\nx{a=\"q\\\"\"} 1\n").errors.size());
}

TEST_F(MetricsTest, fileIsReplacedWhole)
{
    std::string const path = dir_ + "/lurkit.prom";
    lurkit::GroupStats a(group("233.251.240.1", 22344));
    lurkit::MetricsFile file(path);
    file.write({ &a }, true);
    a.datagram(60, 0);
    a.recorded(false);
    file.write({ &a }, true);
    EXPECT_EQ(lurkit::metricsText({ &a }, true), slurp(path));
    EXPECT_NE(0, access((path + ".tmp").c_str(), F_OK));
    EXPECT_EQ("", lurkit::test::promtoolComplaint(path, dir_ + "/lint"));

    lurkit::MetricsFile nowhere(dir_ + "/missing/lurkit.prom");
    try {
        nowhere.write({ &a }, true);
        ADD_FAILURE() << "wrote into a missing directory";
    } catch (vorn::SystemException const & e) {
        EXPECT_EQ(dir_ + "/missing/lurkit.prom.tmp: (2) No such file or directory",
                  std::string(e.what()));
    }
}
