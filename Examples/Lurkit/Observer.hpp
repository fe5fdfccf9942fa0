#ifndef LURKIT_OBSERVER_HPP
#define LURKIT_OBSERVER_HPP

// Everything one run of the monitor tells beside its records: a watch on every group,
// the pcap files beside the record files, the counters on request and at the end, the
// status line and the metrics file on their timers.
//
// The drop counters are read from the sockets before every report, so the drops after a
// group's last datagram are in it too.

#include "Examples/Lurkit/Config.hpp"
#include "Examples/Lurkit/GroupWatch.hpp"
#include "Examples/Lurkit/Lurker.hpp"
#include "Examples/Lurkit/Metrics.hpp"
#include "Examples/Lurkit/PcapFile.hpp"
#include "Examples/Lurkit/Status.hpp"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace lurkit {

    class Observer
    {
    public:
        // Opens the pcap files when asked for (emptied unless the run appends), nothing
        // else; config must outlive the observer.
        explicit Observer(Config const & config);

        void attach(std::size_t group, Lurker & lurker);   ///< watches config.groups[group]
        void start();                   ///< the status and metrics timers, from now

        void report(std::ostream & os); ///< the counters, one line per group
        void flush();                   ///< the pcap files written out
        void reopen();                  ///< every pcap file closed and opened again, appending
        void finish();                  ///< the status erased, the last counters and metrics, files closed

    private:
        std::string path(GroupConfig const & group) const;  // of its pcap file
        void readDrops();
        void showStatus();
        void writeMetrics();

        Config const & config_;
        std::vector<std::unique_ptr<PcapFile>> pcaps_;
        std::vector<std::unique_ptr<GroupWatch>> watches_;
        std::vector<Lurker *> lurkers_;
        std::vector<GroupStats const *> stats_;
        std::unique_ptr<StatusLine> status_;
        std::unique_ptr<MetricsFile> metrics_;
        bool finished_ = false;
    };

}

#endif
