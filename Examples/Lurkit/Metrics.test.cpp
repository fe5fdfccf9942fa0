#include "Examples/Lurkit/Metrics.hpp"

#include "Examples/Lurkit/Stats.test.hpp"
#include "Utils/Exception.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

    using lurkit::test::group;

    // A reader of the text exposition format written from its description, not from the
    // writer: every line is a comment (HELP or TYPE with a metric name), a sample
    // `name{label="value",...} number`, or empty. Samples are keyed by "name{labels}".
    struct Exposition
    {
        std::map<std::string, std::string> types;
        std::map<std::string, std::string> help;
        std::map<std::string, double> samples;
        std::vector<std::string> errors;
    };

    Exposition parse(std::string const & text)
    {
        static std::regex const name("[a-zA-Z_:][a-zA-Z0-9_:]*");
        static std::regex const comment("# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) (.*)");
        static std::regex const sample(
            "([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{(([a-zA-Z_][a-zA-Z0-9_]*)=\"([^\"\\\\\\n]|\\\\[\\\\\"n])*\""
            "(,([a-zA-Z_][a-zA-Z0-9_]*)=\"([^\"\\\\\\n]|\\\\[\\\\\"n])*\")*)?\\})? "
            "([-+]?[0-9.eE+]+|NaN|[+-]Inf)( -?[0-9]+)?");
        Exposition e;
        std::istringstream lines(text);
        std::string line;
        std::size_t n = 0;
        if (!text.empty() && text.back() != '\n')
            e.errors.push_back("no newline at the end");
        while (std::getline(lines, line)) {
            ++n;
            std::smatch m;
            if (line.empty())
                continue;
            if (std::regex_match(line, m, comment)) {
                auto & into = m[1] == "TYPE" ? e.types : e.help;
                if (into.count(m[2]))
                    e.errors.push_back("line " + std::to_string(n) + ": second " + m[1].str());
                if (m[1] == "TYPE" && !std::regex_match(m[3].str(), std::regex("counter|gauge|untyped|summary|histogram")))
                    e.errors.push_back("line " + std::to_string(n) + ": bad type");
                if (m[1] == "TYPE" && e.samples.end() != std::find_if(e.samples.begin(), e.samples.end(),
                        [&](auto const & s) { return s.first.compare(0, m[2].length() + 1, m[2].str() + "{") == 0
                                                     || s.first == m[2].str(); }))
                    e.errors.push_back("line " + std::to_string(n) + ": TYPE after its samples");
                into[m[2]] = m[3];
                continue;
            }
            if (line[0] == '#')
                continue;
            if (!std::regex_match(line, m, sample)) {
                e.errors.push_back("line " + std::to_string(n) + ": not a sample: " + line);
                continue;
            }
            std::string const key = line.substr(0, line.rfind(' '));
            if (e.samples.count(key))
                e.errors.push_back("line " + std::to_string(n) + ": repeated series " + key);
            e.samples[key] = std::stod(m[9]);
        }
        return e;
    }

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

    Exposition const e = parse(lurkit::metricsText({ &a, &b }, true));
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
    // promtool, when Prometheus is installed, must agree with the parser above.
    if (std::system("command -v promtool >/dev/null 2>&1") == 0) {
        std::string const cmd = "promtool check metrics < '" + path + "' > '" + dir_ + "/lint' 2>&1";
        EXPECT_EQ(0, std::system(cmd.c_str())) << slurp(dir_ + "/lint");
    }

    lurkit::MetricsFile nowhere(dir_ + "/missing/lurkit.prom");
    try {
        nowhere.write({ &a }, true);
        ADD_FAILURE() << "wrote into a missing directory";
    } catch (vorn::SystemException const & e) {
        EXPECT_EQ(dir_ + "/missing/lurkit.prom.tmp: (2) No such file or directory",
                  std::string(e.what()));
    }
}
