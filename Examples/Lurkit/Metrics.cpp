/*
 * Renders the counters of each group as Prometheus text and stores that text in a file. One static
 * table drives the rendering, so a further counter takes a row there and no new formatting code. A
 * write builds the whole text in memory first and touches the target only in its last step, after
 * the temporary file has been written and closed without error. A failure at any earlier step
 * therefore leaves the previous file in place.
 */
#include "Examples/Lurkit/Metrics.hpp"

#include "Utils/Exception.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <utility>
#include <unistd.h>

namespace {

    struct Counter
    {
        char const * name;
        char const * help;
        // A pointer to member lets the one loop in metricsText() read a different field of the
        // group's counts for each row.
        std::uint64_t lurkit::GroupCounts::* value;
    };

    Counter const counters[] = {
        { "lurkit_datagrams_total", "Datagrams received on the group's socket.",
          &lurkit::GroupCounts::datagrams },
        { "lurkit_records_total", "Records written to the group's file.",
          &lurkit::GroupCounts::records },
        { "lurkit_truncated_total", "Records of frames cut short inside a header.",
          &lurkit::GroupCounts::truncated },
        { "lurkit_kernel_drops_total",
          "Datagrams the kernel dropped on the group's socket for want of buffer space.",
          &lurkit::GroupCounts::drops },
        { "lurkit_bytes_total", "Bytes of the frames received.",
          &lurkit::GroupCounts::bytes },
    };

    // A label value: backslash, double quote and newline escaped.
    std::string quoted(std::string const & v)
    {
        std::string q = "\"";
        for (char c : v) {
            if (c == '\\' || c == '"')
                q += '\\';
            // A raw newline would end the sample line, so it becomes a backslash and an n.
            q += c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        return q + "\"";
    }

    std::string labels(lurkit::GroupConfig const & g)
    {
        std::string l = "{group=" + quoted(g.group) + ",port=" + quoted(std::to_string(g.port));
        if (!g.source.empty())
            l += ",source=" + quoted(g.source);
        return l + "}";
    }

    void writeAll(int fd, std::string const & text, char const * where)
    {
        // write(2) may take fewer bytes than asked, so each round resumes at done. An interrupted
        // call is simply tried again.
        for (std::size_t done = 0; done < text.size();) {
            ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw vorn::SystemException(where, errno);
            done += std::size_t(n);
        }
    }

}

std::string lurkit::metricsText(std::vector<GroupStats const *> const & groups, bool up)
{
    std::ostringstream os;
    // Counters are the outer loop because the format wants all samples of one metric together
    // below its HELP and TYPE lines.
    for (Counter const & c : counters) {
        os << "# HELP " << c.name << " " << c.help << "\n# TYPE " << c.name << " counter\n";
        for (GroupStats const * g : groups)
            os << c.name << labels(g->group()) << " " << g->counts().*c.value << "\n";
    }
    os << "# HELP lurkit_up Whether the monitor is running (1) or has stopped (0).\n"
          "# TYPE lurkit_up gauge\n"
          "lurkit_up " << (up ? 1 : 0) << "\n";
    return os.str();
}

lurkit::MetricsFile::MetricsFile(std::string path)
    : path_(std::move(path)), tmp_(path_ + ".tmp")
{}

void lurkit::MetricsFile::write(std::vector<GroupStats const *> const & groups, bool up)
{
    int const fd = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw vorn::SystemException(tmp_.c_str(), errno);
    try {
        writeAll(fd, metricsText(groups, up), tmp_.c_str());
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Some file systems report a failed write only at close, so this must succeed before the
    // rename.
    if (::close(fd) != 0)
        throw vorn::SystemException(tmp_.c_str(), errno);
    if (std::rename(tmp_.c_str(), path_.c_str()) != 0)
        throw vorn::SystemException(path_.c_str(), errno);
}
