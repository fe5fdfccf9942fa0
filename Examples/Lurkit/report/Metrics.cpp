/*
 * Turns the groups' counts into one Prometheus text and keeps such a text in a locked file that is
 * replaced whole. Live statistics and copied snapshots are both reduced to MetricsGroup pointers
 * and meet in one metricsText(), which writes through Text, family by family. On the file side
 * open() puts the locked file into current_, and write() and finish() both go through replace(),
 * which prepares and locks a new file before renaming it over the old one. Failures in check() and
 * open() reach the caller as exceptions; those of a later replace() become report lines.
 */
#include "Examples/Lurkit/report/Metrics.hpp"

#include "Examples/Lurkit/config/GroupSpec.hpp"
#include "Examples/Lurkit/files/OutputFile.hpp"
#include "Utils/Exception.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

    // The member pointer picks the count out of a GroupCounts, so a further counter takes a row in
    // the table and no change to metricsText().
    struct Counter
    {
        char const * name;
        char const * help;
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

    // Points into SeqCounts, which a group's counts and a sender's both hold as seq, so one table
    // serves both. That is why the names lack their prefix.
    struct SeqCounter
    {
        char const * name;              // after "lurkit_" or "lurkit_sender_"
        char const * help;
        std::uint64_t lurkit::SeqCounts::* value;
    };

    SeqCounter const seqCounters[] = {
        { "seq_missing_total", "Sequence numbers in the sender's range never received.",
          &lurkit::SeqCounts::missing },
        { "seq_duplicate_total", "Sequence numbers received again.",
          &lurkit::SeqCounts::duplicate },
        { "seq_out_of_order_total", "Late sequence numbers that filled a gap.",
          &lurkit::SeqCounts::outOfOrder },
        { "seq_restarts_total", "Jumps in sequence numbers that only a sender starting anew explains.",
          &lurkit::SeqCounts::restarts },
        { "seq_too_short_total", "Datagrams too short to hold the sequence number.",
          &lurkit::SeqCounts::tooShort },
    };

    // The labels of the series the monitor itself makes; --metrics-label may not take them.
    char const * const ownLabels[] = { "group", "port", "source", "iface", "sender", "le",
                                       "version" };

    // A double near today's epoch time has steps of about 0.24 us, so the last digits of the
    // nanoseconds are lost.
    double seconds(timespec t)
    {
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }

    // An all-zero lastArrival means that the group has had no datagram yet.
    bool isZero(timespec t)
    {
        return t.tv_sec == 0 && t.tv_nsec == 0;
    }

    // The exposition, written straight into one string: tens of thousands of series
    // (64 groups of 64 senders) take milliseconds, not the loop's time.
    class Text
    {
    public:
        // The run's labels are the same on each sample, so they are escaped and joined once here.
        explicit Text(lurkit::MetricsRun const & run)
        {
            for (auto const & l : run.labels)
                label(runLabels_, l.first, l.second);
        }

        // Must come before the family's samples. help goes out unescaped, so it may hold no
        // backslash or newline.
        void family(char const * prefix, char const * name, char const * help, char const * type)
        {
            out_ += "# HELP ";
            out_ += prefix;
            out_ += name;
            out_ += ' ';
            out_ += help;
            out_ += "\n# TYPE ";
            out_ += prefix;
            out_ += name;
            out_ += ' ';
            out_ += type;
            out_ += '\n';
        }

        // name{labels,run's labels,last} value; labels and last as label() makes them.
        template <class Value>
        void sample(char const * prefix, char const * name, std::string const & labels,
                    Value value, std::string const & last = "")
        {
            out_ += prefix;
            out_ += name;
            // Each label string starts with a comma, so the pieces join without anyone asking
            // which is first: ,group="g" and ,port="5" become {group="g",port="5"} once the comma
            // at open is overwritten. With no labels at all nothing was added after open, and no
            // braces are written.
            std::size_t const open = out_.size();
            out_ += labels;
            out_ += runLabels_;
            out_ += last;
            if (out_.size() > open) {
                out_[open] = '{';        // the first label's comma
                out_ += '}';
            }
            out_ += ' ';
            number(value);
            out_ += '\n';
        }

        // ,key="value" with backslash, double quote and newline escaped.
        static void label(std::string & into, char const * key, std::string const & value)
        {
            into += ',';
            into += key;
            into += "=\"";
            for (char c : value) {
                if (c == '\\' || c == '"')
                    into += '\\';
                if (c == '\n')
                    into += "\\n";
                else
                    into += c;
            }
            into += '"';
        }

        static void label(std::string & into, std::string const & key, std::string const & value)
        {
            label(into, key.c_str(), value);
        }

        // Moves the text out, so it is the last call on a Text.
        std::string take() { return std::move(out_); }

    private:
        // The largest value has 20 digits, so the buffer cannot run out. to_chars writes no
        // terminator; the returned end pointer bounds the append.
        void number(std::uint64_t v)
        {
            char buf[24];
            out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        }

        // Gives the shortest digits that read back as the same double, at most 24 characters.
        // Infinity is handled apart because to_chars would write it as inf, not in the format's
        // usual spelling.
        void number(double v)
        {
            if (std::isinf(v)) {
                out_ += v > 0 ? "+Inf" : "-Inf";
                return;
            }
            char buf[32];
            out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        }

        std::string runLabels_;
        std::string out_;
    };

    // These labels are what tells one group's series from another's, so whatever makes two groups
    // distinct has to appear here.
    std::string groupLabels(lurkit::GroupConfig const & g)
    {
        std::string l;
        Text::label(l, "group", g.group);
        Text::label(l, "port", std::to_string(g.port));
        if (!g.source.empty())
            Text::label(l, "source", g.source);
        // The same group on two interfaces is two series.
        if (g.ownIface)
            Text::label(l, "iface", g.iface);
        return l;
    }

    // n is the number of continuation bytes and cp the code point gathered so far. Lead bytes 0xc0
    // and 0xc1 could only begin overlong forms and those above 0xf4 only values past the Unicode
    // range, so they fall through to the refusal.
    bool validUtf8(std::string const & s)
    {
        std::size_t i = 0;
        while (i < s.size()) {
            unsigned char const c = static_cast<unsigned char>(s[i]);
            std::size_t n;
            std::uint32_t cp;
            if (c < 0x80) {
                ++i;
                continue;
            } else if (c >= 0xc2 && c <= 0xdf) {
                n = 1, cp = c & 0x1f;
            } else if (c >= 0xe0 && c <= 0xef) {
                n = 2, cp = c & 0x0f;
            } else if (c >= 0xf0 && c <= 0xf4) {
                n = 3, cp = c & 0x07;
            } else {
                return false;
            }
            // The bytes left include the lead byte, so n + 1 are needed; this keeps s[i + k]
            // inside the string.
            if (s.size() - i <= n)
                return false;
            for (std::size_t k = 1; k <= n; ++k) {
                unsigned char const d = static_cast<unsigned char>(s[i + k]);
                if ((d & 0xc0) != 0x80)
                    return false;
                // Six bits from each continuation byte: c3 a9 starts with 0x03 and gives 0x03 << 6
                // | 0x29 = 0xe9. The bytes e0 80 af give 0x2f, which two continuation bytes must
                // not encode, and are refused below.
                cp = (cp << 6) | (d & 0x3f);
            }
            // Overlong forms, surrogates and past U+10FFFF.
            if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff))
                || (cp >= 0xd800 && cp <= 0xdfff))
                return false;
            i += n + 1;
        }
        return true;
    }

}

// The order matters: the file's name goes in first so that a configured monitor label can replace
// it, and empty values are dropped last so that an empty one can still remove it.
lurkit::MetricsRun lurkit::metricsRun(Config const & config, timespec start)
{
    MetricsRun run;
    run.silence = config.silence;
    run.seq = config.seq.on;
    run.start = start;
    // Erases before appending, so a key occurs once and a repeated one moves to the end.
    auto set = [&](std::string const & key, std::string const & value) {
        auto const same = [&](auto const & l) { return l.first == key; };
        run.labels.erase(std::remove_if(run.labels.begin(), run.labels.end(), same),
                         run.labels.end());
        run.labels.emplace_back(key, value);
    };
    if (!config.metrics.empty()) {
        // Without a slash rfind gives npos, and npos + 1 is 0: the whole path is the name.
        // out/lurkit.prom gives lurkit; a file called just .prom keeps its name, since nothing
        // would be left of it.
        std::string name = config.metrics.substr(config.metrics.rfind('/') + 1);
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".prom") == 0)
            name.resize(name.size() - 5);
        set("monitor", name);
    }
    for (auto const & l : config.metricsLabels)
        set(l.first, l.second);
    // An empty value is no label at all, in Prometheus as here: monitor= drops monitor.
    run.labels.erase(std::remove_if(run.labels.begin(), run.labels.end(),
                                    [](auto const & l) { return l.second.empty(); }),
                     run.labels.end());
    return run;
}

std::pair<std::string, std::string> lurkit::parseMetricsLabel(std::string const & text)
{
    // Always throws, so the code after each call may rely on the condition it tested.
    auto fail = [&](std::string const & why) {
        throw BadArgument("--metrics-label '" + text + "': " + why);
    };
    // Splits at the first '=', so a=b=c is the key a with the value b=c. An empty value passes
    // here and is dropped in metricsRun().
    std::size_t const eq = text.find('=');
    if (eq == std::string::npos)
        fail("not KEY=VALUE");
    std::string const key = text.substr(0, eq);
    std::string const value = text.substr(eq + 1);
    // Spelled out as ASCII ranges, so the answer does not depend on the locale as isalpha() would.
    bool nameOk = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
    for (char c : key)
        nameOk = nameOk && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                            || (c >= '0' && c <= '9') || c == '_');
    if (!nameOk)
        fail("a label name is letters, digits and '_', not starting with a digit");
    if (key.compare(0, 2, "__") == 0)
        fail("names starting \"__\" are Prometheus' own");
    for (char const * own : ownLabels)
        if (key == own)
            fail("the monitor labels its series " + key + " itself");
    if (!validUtf8(value))
        fail("the value is not UTF-8");
    return { key, value };
}

// The three vectors grow together: index i is the same group in each, which parts() relies on.
lurkit::MetricsSnapshot lurkit::metricsSnapshot(std::vector<GroupStats const *> const & groups,
                                               timespec now, bool up)
{
    MetricsSnapshot s;
    for (GroupStats const * g : groups) {
        s.groups.push_back(g->group());
        s.counts.push_back(g->counts());
        s.senders.push_back(g->senders());
    }
    s.now = now;
    s.up = up;
    return s;
}

// The pointers go into the snapshot's own vectors, so adding a group or destroying the snapshot
// makes them invalid.
std::vector<lurkit::MetricsGroup> lurkit::MetricsSnapshot::parts() const
{
    std::vector<MetricsGroup> p;
    for (std::size_t i = 0; i < groups.size(); ++i)
        p.push_back({ &groups[i], &counts[i], &senders[i] });
    return p;
}

// Takes addresses and copies no counts, so the statistics must not change until the text is made.
std::string lurkit::metricsText(MetricsRun const & run, std::vector<GroupStats const *> const & groups,
                                timespec now, bool up)
{
    std::vector<MetricsGroup> parts;
    for (GroupStats const * g : groups)
        parts.push_back({ &g->group(), &g->counts(), &g->senders() });
    return metricsText(run, parts, now, up);
}

std::string lurkit::metricsText(MetricsRun const & run, MetricsSnapshot const & snapshot)
{
    return metricsText(run, snapshot.parts(), snapshot.now, snapshot.up);
}

// The format wants all samples of a family together after its header, hence families outside and
// groups inside in each loop. labels[i] belongs to groups[i] throughout.
std::string lurkit::metricsText(MetricsRun const & run, std::vector<MetricsGroup> const & groups,
                                timespec now, bool up)
{
    Text t(run);
    std::vector<std::string> labels;
    for (MetricsGroup const & g : groups)
        labels.push_back(groupLabels(*g.group));
    // Without groups the per-group headers are left out; the build, start time and up series at
    // the end still come.
    bool const any = !groups.empty();

    for (Counter const & c : counters) {
        if (any)
            t.family("", c.name, c.help, "counter");
        for (std::size_t i = 0; i < groups.size(); ++i)
            t.sample("", c.name, labels[i], (*groups[i].counts).*c.value);
    }

    // Only once a stop has found some: until then there is nothing to say.
    bool const unread = std::any_of(groups.begin(), groups.end(),
                                    [](MetricsGroup const & g) { return g.counts->unread > 0; });
    // One group with unread datagrams brings the family out for all groups, the others with 0.
    if (unread) {
        char const * const name = "lurkit_unread_at_stop_total";
        t.family("", name, "Datagrams the stop found queued on the group's socket, not recorded.",
                 "counter");
        for (std::size_t i = 0; i < groups.size(); ++i)
            t.sample("", name, labels[i], groups[i].counts->unread);
    }

    if (any)
        t.family("", "lurkit_silent",
                 "Whether the group has had no datagram for the silence time (1) or not (0).", "gauge");
    for (std::size_t i = 0; i < groups.size(); ++i) {
        timespec const last = groups[i].counts->lastArrival;
        // Before the first datagram the quiet time runs from the start. With silence 10 and a
        // start at 100, now 109.5 gives 0 and now 110 gives 1.
        double const quiet = seconds(now) - seconds(isZero(last) ? run.start : last);
        // The cast chooses the integer number(); a plain int would fit the uint64_t and double
        // overloads equally well and not compile.
        t.sample("", "lurkit_silent", labels[i], std::uint64_t(quiet >= run.silence ? 1 : 0));
    }

    bool const arrived = std::any_of(groups.begin(), groups.end(),
                                     [](MetricsGroup const & g) { return !isZero(g.counts->lastArrival); });
    if (arrived)
        t.family("", "lurkit_last_datagram_timestamp_seconds",
                 "Arrival time of the group's latest datagram, in seconds since the epoch.", "gauge");
    // A group still without a datagram is skipped, as a zero time would read as an arrival in
    // 1970.
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (!isZero(groups[i].counts->lastArrival))
            t.sample("", "lurkit_last_datagram_timestamp_seconds", labels[i],
                     seconds(groups[i].counts->lastArrival));

    if (any)
        t.family("", "lurkit_interarrival_seconds",
                 "Time between the group's consecutive datagrams, by their arrival times.", "histogram");
    for (std::size_t i = 0; i < groups.size(); ++i) {
        Interarrival const & ia = groups[i].counts->interarrival;
        // The buckets hold separate counts, but the format's are cumulative: 2, 3 and 1 go out as
        // 2, 5 and 6.
        std::uint64_t below = 0;
        for (std::size_t b = 0; b < std::size(interarrivalBounds); ++b) {
            below += ia.buckets[b];
            // As Prometheus' own clients write bounds (0.0001, 1e-05), for le="..." to match.
            char bound[32];
            std::snprintf(bound, sizeof bound, "%g", interarrivalBounds[b]);
            std::string le;
            Text::label(le, "le", bound);
            t.sample("", "lurkit_interarrival_seconds_bucket", labels[i], below, le);
        }
        // The total count stands for the +Inf bucket, so intervals beyond the last bound are
        // included and the value agrees with _count, as a histogram needs.
        t.sample("", "lurkit_interarrival_seconds_bucket", labels[i], ia.count, ",le=\"+Inf\"");
        t.sample("", "lurkit_interarrival_seconds_sum", labels[i], ia.sum);
        t.sample("", "lurkit_interarrival_seconds_count", labels[i], ia.count);
    }

    if (run.seq && any)
        for (SeqCounter const & c : seqCounters) {
            t.family("lurkit_", c.name, c.help, "counter");
            for (std::size_t i = 0; i < groups.size(); ++i)
                t.sample("lurkit_", c.name, labels[i], groups[i].counts->seq.*c.value);
        }

    // Each sender's labels once, for all its series.
    std::vector<std::vector<std::string>> senderLabels;
    // senderLabels[i][k] goes with the k-th sender of group i; a group without senders still gets
    // an empty entry, to keep the index.
    for (std::size_t i = 0; i < groups.size(); ++i) {
        senderLabels.emplace_back();
        for (SenderCounts const & s : *groups[i].senders) {
            senderLabels.back().push_back(labels[i]);
            Text::label(senderLabels.back().back(), "sender", s.label);
        }
    }
    bool const senders = std::any_of(groups.begin(), groups.end(),
                                     [](MetricsGroup const & g) { return !g.senders->empty(); });
    // value is a callable rather than a member pointer because the datagram and byte counts lie in
    // SenderCounts itself and the sequence counts one level down, in its seq.
    auto perSender = [&](char const * name, char const * help, auto value) {
        if (!senders)
            return;
        t.family("lurkit_sender_", name, help, "counter");
        for (std::size_t i = 0; i < groups.size(); ++i)
            for (std::size_t k = 0; k < groups[i].senders->size(); ++k)
                t.sample("lurkit_sender_", name, senderLabels[i][k], value((*groups[i].senders)[k]));
    };
    perSender("datagrams_total", "Datagrams received from the sender.",
              [](SenderCounts const & s) { return s.datagrams; });
    perSender("bytes_total", "Bytes of the frames received from the sender.",
              [](SenderCounts const & s) { return s.bytes; });
    // The prefix makes these lurkit_sender_seq_missing_total and so on, apart from the groups'
    // lurkit_seq_missing_total, so a sum over one name does not count a datagram twice.
    if (run.seq)
        for (SeqCounter const & c : seqCounters)
            perSender(c.name, c.help, [&](SenderCounts const & s) { return s.seq.*c.value; });

    std::string version;
    Text::label(version, "version", LURKIT_VERSION);
    t.family("", "lurkit_build_info", "The monitor's version, as a label; the value is 1.", "gauge");
    t.sample("", "lurkit_build_info", version, std::uint64_t(1));
    t.family("", "lurkit_start_time_seconds", "When the monitor started, in seconds since the epoch.", "gauge");
    // The empty label string still gets the run's labels in sample(), which keeps two monitors'
    // series apart.
    t.sample("", "lurkit_start_time_seconds", "", seconds(run.start));
    t.family("", "lurkit_up", "Whether the monitor is running (1) or has stopped (0).", "gauge");
    t.sample("", "lurkit_up", "", std::uint64_t(up ? 1 : 0));
    return t.take();
}

namespace {

    [[noreturn]] void failOn(std::string const & path, int err)
    {
        throw vorn::SystemException(path.c_str(), err);
    }

    // write() may take just a part, so the loop goes on from done. A return of 0 sets no errno; it
    // is told as EIO rather than tried without end.
    void writeAll(int fd, std::string const & text, std::string const & path)
    {
        for (std::size_t done = 0; done < text.size();) {
            ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                failOn(path, n < 0 ? errno : EIO);
            done += std::size_t(n);
        }
    }

    // A name no one can guess, beside base in dir: hidden, and not ending ".prom", so
    // that a collector reading *.prom never takes it for a metrics file.
    std::string randomName(std::string const & dir, std::string const & base)
    {
        static char const digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        unsigned char bytes[12];
        std::size_t got = 0;
        // getrandom() may be interrupted or give fewer bytes than asked for, so the loop fills up
        // the rest.
        while (got < sizeof bytes) {
            ssize_t const n = ::getrandom(bytes + got, sizeof bytes - got, 0);
            if (n < 0 && errno != EINTR)
                throw vorn::SystemException("getrandom", errno);
            if (n > 0)
                got += std::size_t(n);
        }
        std::string name = dir + "/." + base + ".";
        // sizeof counts the terminator, hence the - 1: 62 characters. A byte of 200 gives 200 % 62
        // = 14, the letter o.
        for (unsigned char c : bytes)
            name += digits[c % (sizeof digits - 1)];
        return name;
    }

    // Inode numbers are unique only within one device, so both must agree.
    bool sameFile(struct stat const & a, struct stat const & b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    // Whether an O_TMPFILE file can be linked into place: through /proc/self/fd, which
    // needs no privilege (AT_EMPTY_PATH would). Asked each time: /proc may come and go.
    bool procFds()
    {
        // On a directory X_OK asks for the right to search it, which reaching an entry by name
        // needs.
        return ::access("/proc/self/fd", X_OK) == 0;
    }

}

lurkit::MetricsFile::MetricsFile(std::string path, ReportLine report)
    : path_(std::move(path)), report_(std::move(report))
{
    std::size_t const slash = path_.rfind('/');
    // A bare name lies in ".", and /x in "/", where the part before the slash would be empty. The
    // new files must be made in this directory because rename() does not cross file systems.
    dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    base_ = path_.substr(slash + 1);
    if (!report_)
        report_ = [](std::string const & line) { std::cerr << line << std::endl; };
}

void lurkit::MetricsFile::check() const
{
    if (int const err = irregularPath(path_))
        failOn(path_, err);
}

void lurkit::MetricsFile::open()
{
    check();
    // The descriptor may catch the file just as another monitor replaces it, after that
    // one let go of the lock: then the path names another file, and that is the one to lock.
    for (int tries = 0;; ++tries) {
        vorn::FileBody body(openLockedFile(path_));
        // held is the file behind the locked descriptor, now whatever the path names at this
        // moment. lstat() looks at a link itself and not at its target.
        struct stat held, now;
        if (::fstat(body.fd(), &held) != 0)
            failOn(path_, errno);
        if ((::lstat(path_.c_str(), &now) == 0 && sameFile(held, now)) || tries == 8) {
            // current_ takes the descriptor over and body is left with -1, so that one of them
            // holds it.
            current_.fd(body.fd());
            body.fd(-1);
            return;
        }
    }
}

// Catches SystemException alone; anything else, such as running out of memory, passes to the
// caller. failing_ remembers the last outcome, so a run of failures gives one line at its start
// and one at its end.
bool lurkit::MetricsFile::write(std::string const & text)
{
    try {
        replace(text);
    } catch (vorn::SystemException const & e) {
        failed(e.what());
        return false;
    }
    if (failing_)
        report_("lurkit: " + path_ + ": written again");
    failing_ = false;
    return true;
}

void lurkit::MetricsFile::finish(std::string const & text)
{
    // Never opened: the run stopped before it began, and FILE is someone else's still.
    if (!current_.valid() || finished_)
        return;
    // Set before the attempt, so a second call does nothing even when this one fails.
    finished_ = true;
    try {
        replace(text);
    } catch (vorn::SystemException const & e) {
        failed(e.what());
        // Must come before terminate(), since it compares the path with the file that current_
        // still holds.
        retract();
    }
    current_.terminate();
}

std::string const & lurkit::MetricsFile::path() const
{
    return path_;
}

// Writes, locks, names and renames, in that order, and changes current_ only after the rename. A
// failure at any earlier step leaves the old file, its lock and current_ as they were.
void lurkit::MetricsFile::replace(std::string const & text)
{
    std::string named;                  // the new file's name while it has one
    int fd = -1;
    // Asked before the unnamed file is made, because without /proc it could not be given a name
    // later.
    if (procFds()) {
        fd = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        // File systems without O_TMPFILE, and kernels that take it for O_DIRECTORY.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            failOn(path_, errno);
    }
    if (fd < 0) {
        for (int tries = 0; fd < 0; ++tries) {
            named = randomName(dir_, base_);
            fd = ::open(named.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
            // A name already taken is tried again with a new one, nine names in all; any other
            // error ends at once.
            if (fd < 0 && (errno != EEXIST || tries == 8))
                failOn(path_, errno);
        }
    }
    vorn::FileBody body(fd);
    try {
        writeAll(fd, text, path_);
        // The lock moves with the file: whoever opens the path from now on finds it held.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            failOn(path_, errno);
        // Repeated on each write, as something other than a regular file may have come to the path
        // since open().
        if (int const err = irregularPath(path_))
            failOn(path_, err);
        // linkat() will not replace an existing file, so the unnamed file first gets a random name
        // and rename() then puts it over the path.
        if (named.empty()) {
            std::string const proc = "/proc/self/fd/" + std::to_string(fd);
            for (int tries = 0; named.empty(); ++tries) {
                named = randomName(dir_, base_);
                // The /proc entry is a symbolic link to the open file; without AT_SYMLINK_FOLLOW
                // the link itself would be linked.
                if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                    // Saved first, before another call can change errno. Clearing named keeps the
                    // loop going and also keeps the handler below from unlinking a file of that
                    // name that someone else made.
                    int const err = errno;
                    named.clear();
                    if (err != EEXIST || tries == 8)
                        failOn(path_, err);
                }
            }
        }
        // Atomic: a reader opening the path gets the whole old text or the whole new one.
        if (std::rename(named.c_str(), path_.c_str()) != 0)
            failOn(path_, errno);
    } catch (...) {
        // After a failure the temporary name is removed; an unnamed file leaves nothing in the
        // directory.
        if (!named.empty())
            ::unlink(named.c_str());
        throw;
    }
    // The old file is let go only now, when the locked new one is at the path, so there is no
    // moment at which the path names an unlocked file.
    current_.terminate();
    current_.fd(body.fd());
    body.fd(-1);
}

void lurkit::MetricsFile::failed(char const * what)
{
    if (!failing_)
        report_(std::string("lurkit: ") + what);
    failing_ = true;
}

void lurkit::MetricsFile::retract()
{
    struct stat held, now;
    // After a failed replace() current_ is still the file written before. If the path is gone or
    // names another file, that one is not ours and stays.
    if (!current_.valid() || ::fstat(current_.fd(), &held) != 0
        || ::lstat(path_.c_str(), &now) != 0 || !sameFile(held, now))
        return;
    // Emptying is the second choice, for a directory that does not permit removal: an empty file
    // at least holds no lurkit_up 1.
    if (::unlink(path_.c_str()) != 0 && ::ftruncate(current_.fd(), 0) != 0) {
        // Neither: the failure already reported is all there is to say.
    }
}
