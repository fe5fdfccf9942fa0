#ifndef LURKIT_REPORT_METRICS_HPP
#define LURKIT_REPORT_METRICS_HPP

// The counters in the Prometheus text exposition format, for a collector that reads a
// file (node_exporter's textfile directory) or scrapes /metrics (MetricsServer).
//
// Series are labelled group and port (and source for a source-specific join), then with
// the run's own labels: --metrics-label KEY=VALUE, and monitor=NAME from the metrics
// file's name (lurkit.prom: "lurkit"), so that two monitors writing two files into one
// textfile directory never give the same series.
//
// The metrics file is replaced whole on every write: the text goes to a new file that
// has no name (O_TMPFILE; where the file system refuses that, an O_EXCL file under a
// random hidden name), is locked, and is renamed over FILE. No link is followed and
// nothing but a regular file at FILE is ever replaced. The file at FILE stays locked for
// as long as the monitor runs, so a second monitor on it is refused at start. A write
// that fails is one line through the report hook, and one more when a write succeeds
// again; the run goes on. When the last write fails, FILE is removed rather than left
// claiming lurkit_up 1.

#include "Examples/Lurkit/receive/Stats.hpp"
#include "Socket/FileHandle.hpp"

#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lurkit {

    // Where a side output's failure lines go: one line, starting "lurkit: ", no newline.
    using ReportLine = std::function<void(std::string const & line)>;

    // What every exposition of one run carries beside the counts.
    struct MetricsRun
    {
        std::vector<std::pair<std::string, std::string>> labels;   ///< on every series, in order
        double silence = 10;            ///< seconds without a datagram until lurkit_silent is 1
        bool seq = false;               ///< the sequence-number series (--seq)
        timespec start = {};            ///< wall clock at start; silence counts from it at first
    };

    // The run's labels from config: --metrics-label in order (a key given again replaces
    // the earlier value), and monitor from the metrics file's name unless given.
    MetricsRun metricsRun(Config const & config, timespec start);

    // --metrics-label's KEY=VALUE: a label name of Prometheus' syntax that no series of
    // the monitor uses itself (group, port, source, sender, le, version), and a value of
    // valid UTF-8. Throws BadArgument saying why not.
    std::pair<std::string, std::string> parseMetricsLabel(std::string const & text);

    // One group as the exposition reads it.
    struct MetricsGroup
    {
        GroupConfig const * group;
        GroupCounts const * counts;
        std::vector<SenderCounts> const * senders;
    };

    // The exposition of the run now: the counters per group, lurkit_silent,
    // lurkit_last_datagram_timestamp_seconds (from the first datagram on),
    // lurkit_interarrival_seconds, the sequence counters with run.seq, the series per
    // sender once there are senders, lurkit_build_info, lurkit_start_time_seconds and
    // lurkit_up (1 while running, 0 once stopped). now: the wall clock (CLOCK_REALTIME),
    // as arrivals are.
    std::string metricsText(MetricsRun const & run, std::vector<GroupStats const *> const & groups,
                            timespec now, bool up);
    std::string metricsText(MetricsRun const & run, std::vector<MetricsGroup> const & groups,
                            timespec now, bool up);     ///< the same from the parts

    // The counts of every group at one moment, copied, for another thread to write out.
    struct MetricsSnapshot
    {
        std::vector<GroupConfig> groups;
        std::vector<GroupCounts> counts;
        std::vector<std::vector<SenderCounts>> senders;
        timespec now = {};
        bool up = true;

        std::vector<MetricsGroup> parts() const;    ///< valid while the snapshot is
    };

    MetricsSnapshot metricsSnapshot(std::vector<GroupStats const *> const & groups, timespec now, bool up);
    std::string metricsText(MetricsRun const & run, MetricsSnapshot const & snapshot);

    // The file a collector reads. Nothing happens at construction; then check() with the
    // run's other paths, open() with its other files, write() on a timer, finish() last.
    class MetricsFile
    {
    public:
        // report: where failures during the run go (none: standard error).
        explicit MetricsFile(std::string path, ReportLine report = {});

        // Touches nothing: an existing path that is not a regular file is refused as a
        // record file's is (a link ELOOP, a directory EISDIR, anything else ENXIO).
        void check() const;
        // Locks the file at the path (created empty when missing, never emptied):
        // SystemException naming the path, EWOULDBLOCK when another monitor has it.
        void open();
        // Replaces the file with text; false, and a line when the failure is new, if
        // that failed. A line when it works again after a failure.
        bool write(std::string const & text);
        // The last write, once open() has succeeded: when it fails the file is removed
        // (emptied where removing is refused) if it is still the one written, so it
        // cannot say the monitor runs. The file is closed either way.
        void finish(std::string const & text);

        std::string const & path() const;   ///< the name failures give

    private:
        void replace(std::string const & text);     // throws SystemException naming path_
        void failed(char const * what);             // the line, once a failure
        void retract();                             // FILE removed if it is still ours

        std::string path_;
        std::string dir_;                           // where the new files are made
        std::string base_;                          // path_'s last component
        ReportLine report_;
        vorn::FileBody current_;                    // the file at path_, locked
        bool failing_ = false;
        bool finished_ = false;
    };

}

#endif
