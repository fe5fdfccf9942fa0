#ifndef LURKIT_METRICS_HPP
#define LURKIT_METRICS_HPP

// The counters in the Prometheus text exposition format, as a file that a collector
// (node_exporter's textfile directory) may read at any moment: the whole text goes to
// FILE.tmp, which then replaces FILE in one rename.
//
// Series are labelled group and port, and source for a source-specific join.

#include "Examples/Lurkit/Stats.hpp"

#include <string>
#include <vector>

namespace lurkit {

    // The exposition: HELP and TYPE lines, then one sample per group for each counter,
    // and lurkit_up (1 while running, 0 once the monitor has stopped).
    std::string metricsText(std::vector<GroupStats const *> const & groups, bool up);

    // The file a collector reads.
    class MetricsFile
    {
    public:
        explicit MetricsFile(std::string path);

        // Replaces the file with metricsText(); throws SystemException naming the file.
        void write(std::vector<GroupStats const *> const & groups, bool up);

    private:
        std::string path_;
        std::string tmp_;
    };

}

#endif
