#ifndef LURKIT_METRICS_TEST_HPP
#define LURKIT_METRICS_TEST_HPP

// A reader of the metrics file for the unit and end-to-end tests.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace lurkit::test {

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

    inline Exposition parse(std::string const & text)
    {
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

    // What promtool, when Prometheus is installed, says against a metrics file: "" when it
    // accepts it or is not there. scratch: a file it may write.
    inline std::string promtoolComplaint(std::string const & path, std::string const & scratch)
    {
        if (std::system("command -v promtool >/dev/null 2>&1") != 0)
            return "";
        std::string const cmd = "promtool check metrics < '" + path + "' > '" + scratch + "' 2>&1";
        if (std::system(cmd.c_str()) == 0)
            return "";
        std::ifstream in(scratch);
        std::ostringstream os;
        os << "promtool: " << in.rdbuf();
        return os.str();
    }

}

#endif
