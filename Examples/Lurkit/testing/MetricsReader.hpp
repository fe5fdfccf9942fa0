#ifndef LURKIT_TESTING_METRICSREADER_HPP
#define LURKIT_TESTING_METRICSREADER_HPP

// A reader of the metrics file for the unit and end-to-end tests.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// A test that cannot be done here: a skip, or a failure when CI is set, where everything
// it needs is installed and allowed.
#define LURKIT_CANNOT_HERE(why)                                                          \
    do {                                                                                \
        if (std::getenv("CI"))                                                          \
            FAIL() << (why);                                                            \
        GTEST_SKIP() << (why);                                                          \
    } while (0)

namespace lurkit::test {

    // A reader of the text exposition format written from its description, not from the
    // writer: every line is a comment (HELP or TYPE with a metric name), a sample
    // `name{label="value",...} number`, or empty. Samples are keyed by "name{labels}" as
    // written; series holds each sample's identity (its name and its labels in name order,
    // values unescaped), which no two samples may share.
    struct Exposition
    {
        std::map<std::string, std::string> types;
        std::map<std::string, std::string> help;
        std::map<std::string, double> samples;
        std::map<std::string, std::map<std::string, std::string>> labels;  ///< by sample key
        std::set<std::string> series;
        std::vector<std::string> errors;
    };

    // The family a sample belongs to: a histogram's _bucket, _sum and _count are its own.
    inline std::string familyOf(Exposition const & e, std::string const & name)
    {
        for (char const * suffix : { "_bucket", "_sum", "_count" }) {
            std::string const s = suffix;
            if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
                std::string const base = name.substr(0, name.size() - s.size());
                auto const t = e.types.find(base);
                if (t != e.types.end() && (t->second == "histogram" || t->second == "summary"))
                    return base;
            }
        }
        return name;
    }

    inline Exposition parse(std::string const & text)
    {
        static std::regex const comment("# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) (.*)");
        static std::regex const sample(
            "([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{(([a-zA-Z_][a-zA-Z0-9_]*)=\"([^\"\\\\\\n]|\\\\[\\\\\"n])*\""
            "(,([a-zA-Z_][a-zA-Z0-9_]*)=\"([^\"\\\\\\n]|\\\\[\\\\\"n])*\")*)?\\})? "
            "([-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?|NaN|[+-]Inf)( -?[0-9]+)?");
        static std::regex const label("([a-zA-Z_][a-zA-Z0-9_]*)=\"((?:[^\"\\\\]|\\\\.)*)\"");
        Exposition e;
        std::istringstream lines(text);
        std::string line;
        std::size_t n = 0;
        if (!text.empty() && text.back() != '\n')
            e.errors.push_back("no newline at the end");
        std::set<std::string> sampled;  // families that have had a sample
        while (std::getline(lines, line)) {
            ++n;
            std::string const at = "line " + std::to_string(n) + ": ";
            std::smatch m;
            if (line.empty())
                continue;
            if (std::regex_match(line, m, comment)) {
                auto & into = m[1] == "TYPE" ? e.types : e.help;
                if (into.count(m[2]))
                    e.errors.push_back(at + "second " + m[1].str());
                if (m[1] == "TYPE" && !std::regex_match(m[3].str(), std::regex("counter|gauge|untyped|summary|histogram")))
                    e.errors.push_back(at + "bad type");
                if (m[1] == "TYPE" && sampled.count(m[2]))
                    e.errors.push_back(at + "TYPE after its samples");
                into[m[2]] = m[3];
                continue;
            }
            if (line[0] == '#')
                continue;
            if (!std::regex_match(line, m, sample)) {
                e.errors.push_back(at + "not a sample: " + line);
                continue;
            }
            std::string const name = m[1];
            std::string const sampleKey = m[2].matched ? name + m[2].str() : name;
            std::map<std::string, std::string> ls;
            std::string const body = m[2].str();
            for (auto i = std::sregex_iterator(body.begin(), body.end(), label);
                 i != std::sregex_iterator(); ++i) {
                std::string v, raw = (*i)[2];
                for (std::size_t k = 0; k < raw.size(); ++k)
                    v += raw[k] == '\\' ? (raw[++k] == 'n' ? '\n' : raw[k]) : raw[k];
                if (!ls.emplace((*i)[1], v).second)
                    e.errors.push_back(at + "label " + (*i)[1].str() + " twice");
            }
            std::string identity = name + "{";
            for (auto const & l : ls)
                identity += l.first + "=" + l.second + "\x1f";
            if (!e.series.insert(identity + "}").second)
                e.errors.push_back(at + "repeated series " + sampleKey);
            sampled.insert(familyOf(e, name));
            e.samples[sampleKey] = std::stod(m[9]);
            e.labels[sampleKey] = ls;
        }
        // A histogram's buckets count what is at most their bound, so they never fall,
        // and the last, +Inf, is its _count.
        for (auto const & t : e.types) {
            if (t.second != "histogram")
                continue;
            std::map<std::string, std::vector<std::pair<double, double>>> buckets;  // by the other labels
            std::map<std::string, double> counts;
            for (auto const & s : e.samples) {
                std::string const name = s.first.substr(0, s.first.find('{'));
                if (familyOf(e, name) != t.first)
                    continue;
                std::string rest;
                auto ls = e.labels.at(s.first);
                std::string const le = ls.count("le") ? ls.at("le") : "";
                ls.erase("le");
                for (auto const & l : ls)
                    rest += l.first + "=" + l.second + "\x1f";
                if (name == t.first + "_bucket")
                    buckets[rest].push_back({ le == "+Inf" ? 1e308 : std::stod(le), s.second });
                else if (name == t.first + "_count")
                    counts[rest] = s.second;
            }
            for (auto & b : buckets) {
                std::sort(b.second.begin(), b.second.end());
                for (std::size_t i = 1; i < b.second.size(); ++i)
                    if (b.second[i].second < b.second[i - 1].second)
                        e.errors.push_back(t.first + ": a bucket below the one before");
                if (b.second.empty() || b.second.back().first != 1e308)
                    e.errors.push_back(t.first + ": no +Inf bucket");
                else if (!counts.count(b.first) || counts.at(b.first) != b.second.back().second)
                    e.errors.push_back(t.first + ": +Inf bucket is not _count");
            }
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
