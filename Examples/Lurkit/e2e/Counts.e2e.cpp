// What the counters say a group recorded, against what its files hold: in every format,
// on files of their own and on a standard output the groups share, after a stop and
// after a file failed. The real monitor in the private namespace.

#include "Examples/Lurkit/e2e/e2e.hpp"
#include "Examples/Lurkit/Metrics.test.hpp"

#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>

using namespace lurkit::e2e;

namespace {

    std::string label(std::string const & group)
    {
        return group + ":22344";
    }

    std::size_t occurrences(std::string const & text, std::string const & what)
    {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    // The records of group in JSON lines (marks are not records), or -1 for a line that
    // does not parse.
    long jsonRecords(std::string const & lines, std::string const & group)
    {
        long n = 0;
        std::istringstream in(lines);
        for (std::string l; std::getline(in, l);) {
            nlohmann::json const j = nlohmann::json::parse(l, nullptr, false);
            if (j.is_discarded())
                return -1;
            if (j.value("group", "") == group && !j.contains("event"))
                ++n;
        }
        return n;
    }

    // What -s says group recorded, or -1 when it says nothing of it.
    long statsRecorded(std::string const & errors, std::string const & group)
    {
        std::smatch m;
        std::regex const line(std::regex_replace(label(group), std::regex("\\."), "\\.")
                              + ": [0-9]+ datagrams received, ([0-9]+) recorded, ");
        return std::regex_search(errors, m, line) ? std::stol(m[1]) : -1;
    }

    // The metrics' record count of group, or -1 without one.
    long metricsRecorded(std::string const & text, std::string const & group)
    {
        std::string const key = "lurkit_records_total{group=\"" + group + "\",port=\"22344\",";
        for (auto const & s : lurkit::test::parse(text).samples)
            if (s.first.compare(0, key.size(), key) == 0)
                return long(s.second);
        return -1;
    }

    class CountsE2E : public LurkitE2E {};

}

TEST_F(CountsE2E, eachGroupCountsTheRecordsOfItsOwnInEveryFormatOnFilesAndOnASharedStdout)
{
    struct Case
    {
        char const * what;
        std::vector<std::string> args;
        bool json;
        bool toStdout;
        bool pcap;
    };
    Case const cases[] = {
        { "text files", {}, false, false, false },
        { "text files and pcap", { "-w" }, false, false, true },
        { "json files", { "--format=json" }, true, false, false },
        { "json files and pcap", { "--format=json", "-w" }, true, false, true },
        { "text on stdout", { "--stdout" }, false, true, false },
        { "text on stdout and pcap", { "--stdout", "-w" }, false, true, true },
        { "json on stdout", { "--stdout", "--format=json" }, true, true, false },
        { "json on stdout and pcap", { "--stdout", "--format=json", "-w" }, true, true, true },
    };
    std::string const f1 = frame(bytes("\x08\x00", 2) + std::string(30, 'a'));
    std::string const f2 = frame(bytes("\x08\x00", 2) + std::string(50, 'b'));
    unsigned const sent[] = { 7, 3 };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        std::string const run = base_ + "/" + std::to_string(&c - cases);
        ASSERT_EQ(0, mkdir(run.c_str(), 0755));
        std::string const metrics = run + "/m.prom";
        std::vector<std::string> args = { "-s", "--mark-drops", "--metrics", metrics };
        args.insert(args.end(), c.args.begin(), c.args.end());
        Process & lurkit = start(run, args);
        ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); })) << lurkit.errors();

        Sender sender;
        // Interleaved: group 2 has the 1st, 4th and 7th.
        for (unsigned k = 0; k < sent[0] + sent[1]; ++k) {
            bool const two = k % 3 == 0 && k < 9;
            sender.send(two ? group2 : group1, two ? f2 : f1);
        }
        std::string const ext = c.json ? ".jsonl" : ".txt";
        // Each group's records as its output holds them.
        auto const held = [&](std::size_t g) -> long {
            std::string const & group = g == 0 ? group1 : group2;
            std::string const & f = g == 0 ? f1 : f2;
            if (c.toStdout) {
                std::string const out = lurkit.output();
                return c.json ? jsonRecords(out, group)
                              : long(occurrences(out, "Group: " + label(group) + "\n"));
            }
            std::string const file = readFile(run + "/" + group + ext);
            if (c.json)
                return jsonRecords(file, group);
            return file.size() % record(f).size() == 0 ? long(file.size() / record(f).size()) : -1;
        };
        ASSERT_TRUE(waitFor([&] { return held(0) == sent[0] && held(1) == sent[1]; }))
            << held(0) << " " << held(1);
        EXPECT_EQ(0, lurkit.stop());
        std::string const errors = lurkit.errors();
        std::string const m = readFile(metrics);
        for (std::size_t g = 0; g < 2; ++g) {
            std::string const & group = g == 0 ? group1 : group2;
            SCOPED_TRACE(group);
            EXPECT_EQ(long(sent[g]), held(g));
            EXPECT_EQ(long(sent[g]), statsRecorded(errors, group)) << errors;
            EXPECT_EQ(long(sent[g]), metricsRecorded(m, group)) << m;
            if (c.pcap) {
                EXPECT_EQ(std::size_t(sent[g]), pcapFrames(run + "/" + group + ".pcap").size());
            }
        }
        processes_.clear();
    }
}
