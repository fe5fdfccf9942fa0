#ifndef VORN_BENCH_FASTESTREPORTER_HPP
#define VORN_BENCH_FASTESTREPORTER_HPP

// The benchmarks' ratio tables take each benchmark's fastest repetition
// (--benchmark_repetitions): the one least disturbed by other load on a shared machine.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vorn::bench {

    class FastestReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns(std::vector<Run> const & runs) override
        {
            for (Run const & r : runs)
                if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
                    auto const i = ns.emplace(r.run_name.str(), r.GetAdjustedRealTime()).first;
                    if (r.GetAdjustedRealTime() < i->second)
                        i->second = r.GetAdjustedRealTime();
                }
            ConsoleReporter::ReportRuns(runs);
        }

        // The fastest time of the benchmark of that name (with its arguments), 0 if none ran.
        double find(std::string const & name) const
        {
            auto const i = ns.find(name);
            return i == ns.end() ? 0 : i->second;
        }

        std::map<std::string, double> ns;   ///< by name with arguments: the fastest time
    };

}

#endif
