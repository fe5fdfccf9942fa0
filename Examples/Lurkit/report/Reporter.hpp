#ifndef LURKIT_REPORT_REPORTER_HPP
#define LURKIT_REPORT_REPORTER_HPP

// Everything one run of the monitor tells beside its records: the counters on request and
// at the end, the status line, the alerts, the metrics file and page on their timers.
//
// Before every report the drop counters are read from the sockets and the records written
// from the files, so a report says what is on disk and misses no drop after a group's last
// datagram. These are side outputs: a metrics file that cannot be written is one line on
// stderr (and one when it can again), never the end of the recording.
//
// The metrics file takes the run's phases with the record files: check() with theirs,
// bind() with the sockets (the HTTP endpoint), open() with theirs; nothing before does
// any I/O.

#include "Examples/Lurkit/config/Config.hpp"
#include "Examples/Lurkit/receive/Group.hpp"
#include "Examples/Lurkit/report/Metrics.hpp"
#include "Examples/Lurkit/report/MetricsServer.hpp"
#include "Examples/Lurkit/files/OutputFile.hpp"
#include "Examples/Lurkit/report/Status.hpp"

#include "Scheduler/Scheduler.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace lurkit {

    class Reporter
    {
    public:
        // out: where everything is told (the run's StderrQueue). config and out must outlive it.
        // Its timers run on loop.
        Reporter(vorn::Scheduler & loop, Config const & config, std::ostream & out);
        ~Reporter();

        void check() const;             ///< the metrics file's path looked at
        // The groups watched; records[i]: the records of group i written so far, empty
        // for none.
        void watch(std::vector<Group *> groups, std::vector<std::function<std::uint64_t()>> records);
        void bind();                    ///< the metrics page's address bound
        void open();                    ///< the metrics file opened and locked

        void start();                   ///< the timers, from now
        void report();                  ///< the counters, one line per group
        void say(std::string const & text);     ///< one more thing told, around the status
        void resized();                 ///< the terminal changed size: the status drawn again
        void finish();                  ///< timers stopped, status erased, last counters and metrics

    private:
        void refresh();                 // drops and records into the stats
        void showStatus();
        void writeMetrics();
        void publishMetrics();
        void tickAlerts();
        vorn::Scheduler::Timer every(double seconds, void (Reporter::*what)());

        vorn::Scheduler & loop_;
        Config const & config_;
        std::ostream & out_;
        MetricsRun run_;
        std::vector<Group *> groups_;
        std::vector<std::function<std::uint64_t()>> records_;
        std::vector<GroupStats const *> stats_;
        std::unique_ptr<StatusLine> status_;
        std::unique_ptr<MetricsFile> metrics_;
        std::unique_ptr<MetricsServer> server_;
        vorn::Scheduler::Timer statusTimer_;
        vorn::Scheduler::Timer metricsTimer_;
        vorn::Scheduler::Timer publishTimer_;
        vorn::Scheduler::Timer alertsTimer_;
        bool opened_ = false;
        bool finished_ = false;
    };

}

#endif
