/*
 * Gathers the groups' counters and tells them as statistics lines, a status line, a metrics file
 * and a metrics page. The caller goes through check(), watch(), bind(), open() and start() in the
 * order of the run's phases, and finish() ends it. From start() on, each output has a timer whose
 * handler refreshes the counters if it shows them, does its work and arms the next tick. Whatever
 * is written to out_ in between first clears the status line and then draws it again.
 */
#include "Examples/Lurkit/report/Reporter.hpp"

#include "Examples/Lurkit/report/Alerts.hpp"

#include "Utils/impl/membind.hpp"

#include <algorithm>
#include <ctime>
#include <optional>
#include <unistd.h>

namespace {

    timespec realNow()
    {
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        return t;
    }

}

// The run's start time is taken here, once, and goes into the file and the page alike. The file
// reports its troubles through say(), so such a line does not land in the middle of the status.
lurkit::Reporter::Reporter(vorn::Scheduler & loop, Config const & config, std::ostream & out)
    : loop_(loop), config_(config), out_(out), run_(metricsRun(config, realNow()))
{
    if (!config_.metrics.empty())
        metrics_ = std::make_unique<MetricsFile>(
            config_.metrics, [this](std::string const & line) { say(line + "\n"); });
    if (!config_.metricsListen.empty())
        server_ = std::make_unique<MetricsServer>(config_.metricsListen, run_);
}

lurkit::Reporter::~Reporter() = default;

void lurkit::Reporter::check() const
{
    if (metrics_)
        metrics_->check();
}

// Call it once, before start(): stats_ is appended to. records needs an entry for each group,
// since refresh() indexes both with the same i, and the groups must live as long as they are
// reported on.
void lurkit::Reporter::watch(std::vector<Group *> groups,
                             std::vector<std::function<std::uint64_t()>> records)
{
    groups_ = std::move(groups);
    records_ = std::move(records);
    for (Group * g : groups_)
        stats_.push_back(&g->stats());
}

void lurkit::Reporter::bind()
{
    if (server_)
        server_->start();
}

void lurkit::Reporter::open()
{
    if (metrics_)
        metrics_->open();
    // finish() writes the last metrics only to a file that got this far; a run that fails earlier
    // leaves it alone.
    opened_ = true;
}

// Rounds to whole milliseconds and never below one: 0.25 s gives 250, and 0.0001 s would round to
// 0 but gives 1.
vorn::Scheduler::Timer lurkit::Reporter::every(double seconds, void (Reporter::*what)())
{
    unsigned long const ms = std::max(1ul, (unsigned long)(seconds * 1000 + 0.5));
    return vorn::Scheduler::Timer(loop_, ms, vorn::membind(what, this));
}

void lurkit::Reporter::start()
{
    if (config_.status > 0) {
        status_ = std::make_unique<StatusLine>(
            out_, [] { return terminalSize(STDERR_FILENO); }, vorn::now(), config_.silence,
            config_.format != Format::none);
        // Nothing is shown yet; the first status comes after one full interval. The metrics file
        // and page below are filled at once instead.
        statusTimer_ = every(config_.status, &Reporter::showStatus);
    }
    // The period is in microseconds, every() takes seconds.
    if (config_.alerts)
        alertsTimer_ = every(double(Alerts::period(config_.silence)) / 1e6, &Reporter::tickAlerts);
    if (metrics_) {
        refresh();
        metrics_->write(metricsText(run_, stats_, realNow(), true));
        metricsTimer_ = every(config_.metricsInterval, &Reporter::writeMetrics);
    }
    if (server_) {
        refresh();
        server_->publish(metricsSnapshot(stats_, realNow(), true));
        publishTimer_ = every(metricsRefreshMs / 1000.0, &Reporter::publishMetrics);
    }
}

void lurkit::Reporter::refresh()
{
    // An empty function means the group has no record count; calling it would throw, so settle()
    // is given nullopt instead.
    for (std::size_t i = 0; i < groups_.size(); ++i)
        groups_[i]->settle(records_[i] ? std::optional<std::uint64_t>(records_[i]()) : std::nullopt);
}

void lurkit::Reporter::report()
{
    refresh();
    // The status goes first, so the counter lines start on a clean line, and comes back below
    // them. After finish() it stays away.
    if (status_)
        status_->clear();
    for (GroupStats const * s : stats_)
        writeStatsLine(*s, out_);
    out_ << std::flush;
    if (status_ && !finished_)
        status_->redraw();
}

void lurkit::Reporter::say(std::string const & text)
{
    if (status_)
        status_->clear();
    out_ << text << std::flush;
    if (status_ && !finished_)
        status_->redraw();
}

void lurkit::Reporter::resized()
{
    if (status_ && !finished_)
        status_->redraw();
}

void lurkit::Reporter::showStatus()
{
    if (finished_)
        return;
    refresh();
    status_->show(stats_, vorn::now());
    // Armed only after the work is done, so a slow tick delays the next one and ticks never pile
    // up.
    statusTimer_ = every(config_.status, &Reporter::showStatus);
}

void lurkit::Reporter::writeMetrics()
{
    if (finished_)
        return;
    refresh();
    metrics_->write(metricsText(run_, stats_, realNow(), true));
    metricsTimer_ = every(config_.metricsInterval, &Reporter::writeMetrics);
}

void lurkit::Reporter::publishMetrics()
{
    if (finished_)
        return;
    refresh();
    server_->publish(metricsSnapshot(stats_, realNow(), true));
    publishTimer_ = every(metricsRefreshMs / 1000.0, &Reporter::publishMetrics);
}

void lurkit::Reporter::tickAlerts()
{
    if (finished_)
        return;
    vorn::MicroTime const now = vorn::monotonicNow();
    for (Group * g : groups_)
        g->tick(now);
    alertsTimer_ = every(double(Alerts::period(config_.silence)) / 1e6, &Reporter::tickAlerts);
}

void lurkit::Reporter::finish()
{
    if (finished_)
        return;
    // Set before anything else, so that report() below does not draw the status again and a second
    // finish() does nothing.
    finished_ = true;
    for (vorn::Scheduler::Timer * t : { &statusTimer_, &metricsTimer_, &publishTimer_, &alertsTimer_ })
        t->reset();
    if (status_)
        status_->clear();
    if (config_.stats)
        report();
    // report() runs only if statistics were asked for, so the counters are settled again for the
    // metrics.
    if ((metrics_ && opened_) || server_)
        refresh();
    if (metrics_ && opened_)
        metrics_->finish(metricsText(run_, stats_, realNow(), false));
    if (server_) {
        // The last counts, marked with false as no longer running, are published before the server
        // stops, so a scrape in between still gets them.
        server_->publish(metricsSnapshot(stats_, realNow(), false));
        server_->stop();
    }
}
