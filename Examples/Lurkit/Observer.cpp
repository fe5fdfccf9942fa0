#include "Examples/Lurkit/Observer.hpp"

#include "Utils/impl/membind.hpp"

#include <algorithm>
#include <unistd.h>

lurkit::Observer::Observer(Config const & config, std::vector<Group *> groups,
                           std::vector<std::function<std::uint64_t()>> records,
                           std::ostream & out)
    : config_(config), out_(out), groups_(std::move(groups)), records_(std::move(records))
{
    for (Group * g : groups_)
        stats_.push_back(&g->stats());
    if (!config_.metrics.empty())
        metrics_ = std::make_unique<MetricsFile>(config_.metrics);
}

lurkit::Observer::~Observer()
{
    vorn::Scheduler::instance().cancel(statusTimer_);
    vorn::Scheduler::instance().cancel(metricsTimer_);
    vorn::Scheduler::instance().cancel(alertsTimer_);
}

void lurkit::Observer::start()
{
    vorn::MicroTime const now = vorn::now();
    if (config_.status > 0) {
        status_ = std::make_unique<StatusLine>(
            out_, [] { return terminalSize(STDERR_FILENO); }, now, config_.silence);
        statusTimer_ = vorn::Scheduler::instance().timeout(
            config_.status * 1000ul, vorn::membind(&Observer::showStatus, this));
    }
    if (config_.alerts)
        alertsTimer_ = vorn::Scheduler::instance().timeout(
            std::max<vorn::MicroTime>(1, Alerts::period(config_.silence) / 1000),
            vorn::membind(&Observer::tickAlerts, this));
    if (metrics_) {
        metrics(true);
        metricsTimer_ = vorn::Scheduler::instance().timeout(
            config_.metricsInterval * 1000ul, vorn::membind(&Observer::writeMetrics, this));
    }
}

void lurkit::Observer::refresh()
{
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        groups_[i]->readDrops();
        if (records_[i])
            groups_[i]->stats().recordsWritten(records_[i]());
    }
}

void lurkit::Observer::report()
{
    refresh();
    if (status_)
        status_->clear();
    for (GroupStats const * s : stats_)
        writeStatsLine(*s, out_);
    out_ << std::flush;
    if (status_ && !finished_)
        status_->redraw();
}

void lurkit::Observer::say(std::string const & text)
{
    if (status_)
        status_->clear();
    out_ << text << std::flush;
    if (status_ && !finished_)
        status_->redraw();
}

void lurkit::Observer::resized()
{
    if (status_ && !finished_)
        status_->redraw();
}

void lurkit::Observer::tickAlerts()
{
    if (finished_)
        return;
    vorn::MicroTime const now = vorn::monotonicNow();
    for (Group * g : groups_)
        g->tick(now);
    alertsTimer_ = vorn::Scheduler::instance().timeout(
        std::max<vorn::MicroTime>(1, Alerts::period(config_.silence) / 1000),
        vorn::membind(&Observer::tickAlerts, this));
}

void lurkit::Observer::showStatus()
{
    if (finished_)
        return;
    refresh();
    status_->show(stats_, vorn::now());
    statusTimer_ = vorn::Scheduler::instance().timeout(
        config_.status * 1000ul, vorn::membind(&Observer::showStatus, this));
}

void lurkit::Observer::writeMetrics()
{
    if (finished_)
        return;
    refresh();
    metrics(true);
    metricsTimer_ = vorn::Scheduler::instance().timeout(
        config_.metricsInterval * 1000ul, vorn::membind(&Observer::writeMetrics, this));
}

void lurkit::Observer::metrics(bool up)
{
    try {
        metrics_->write(stats_, up);
        if (metricsFailing_)
            say("lurkit: " + config_.metrics + ": written again\n");
        metricsFailing_ = false;
    } catch (std::exception const & e) {
        if (!metricsFailing_)
            say(std::string("lurkit: ") + e.what() + "\n");
        metricsFailing_ = true;
    }
}

void lurkit::Observer::finish(bool up)
{
    if (finished_)
        return;
    finished_ = true;
    vorn::Scheduler::instance().cancel(statusTimer_);
    vorn::Scheduler::instance().cancel(metricsTimer_);
    vorn::Scheduler::instance().cancel(alertsTimer_);
    if (status_)
        status_->clear();
    if (config_.stats)
        report();
    if (metrics_) {
        refresh();
        metrics(up);
    }
}
