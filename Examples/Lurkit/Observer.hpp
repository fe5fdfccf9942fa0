#ifndef LURKIT_OBSERVER_HPP
#define LURKIT_OBSERVER_HPP

// Everything one run of the monitor tells beside its records: the counters on request and
// at the end, the status line and the metrics file on their timers.
//
// Before every report the drop counters are read from the sockets and the records written
// from the files, so a report says what is on disk and misses no drop after a group's last
// datagram. The status and metrics are side outputs: a metrics file that cannot be written
// is one line on stderr (and one when it can again), never the end of the recording.

#include "Examples/Lurkit/Config.hpp"
#include "Examples/Lurkit/Group.hpp"
#include "Examples/Lurkit/Metrics.hpp"
#include "Examples/Lurkit/Status.hpp"

#include "Scheduler/Scheduler.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace lurkit {

    class Observer
    {
    public:
        // records[i]: the records of group i written so far, empty for none; out: where
        // everything is told (the run's Console). config and out must outlive it.
        Observer(Config const & config, std::vector<Group *> groups,
                 std::vector<std::function<std::uint64_t()>> records, std::ostream & out);
        ~Observer();

        void start();                   ///< the status and metrics timers, from now
        void report();                  ///< the counters, one line per group
        void say(std::string const & text);     ///< one more thing told, around the status
        void resized();                 ///< the terminal changed size: the status drawn again
        void finish(bool up);           ///< timers stopped, status erased, last counters and metrics

    private:
        void refresh();                 // drops and records into the stats
        void showStatus();
        void writeMetrics();
        void tickAlerts();
        void metrics(bool up);          // one metrics file; a failure is told, not thrown

        Config const & config_;
        std::ostream & out_;
        std::vector<Group *> groups_;
        std::vector<std::function<std::uint64_t()>> records_;
        std::vector<GroupStats const *> stats_;
        std::unique_ptr<StatusLine> status_;
        std::unique_ptr<MetricsFile> metrics_;
        vorn::Scheduler::TimerId statusTimer_ = 0;
        vorn::Scheduler::TimerId metricsTimer_ = 0;
        vorn::Scheduler::TimerId alertsTimer_ = 0;
        bool metricsFailing_ = false;
        bool finished_ = false;
    };

}

#endif
