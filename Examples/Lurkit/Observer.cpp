#include "Examples/Lurkit/Observer.hpp"

#include "Utils/impl/membind.hpp"

#include <unistd.h>

lurkit::Observer::Observer(Config const & config, std::vector<Group *> groups,
                           std::vector<OutputFile const *> records, std::ostream & out)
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
}

void lurkit::Observer::start()
{
    vorn::MicroTime const now = vorn::now();
    if (config_.status > 0) {
        status_ = std::make_unique<StatusLine>(out_, terminalWidth(STDERR_FILENO), now);
        statusTimer_ = vorn::Scheduler::instance().timeout(
            config_.status * 1000ul, vorn::membind(&Observer::showStatus, this));
    }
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
            groups_[i]->stats().recordsWritten(records_[i]->written());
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
            out_ << "lurkit: " << config_.metrics << ": written again\n" << std::flush;
        metricsFailing_ = false;
    } catch (std::exception const & e) {
        if (!metricsFailing_)
            out_ << "lurkit: " << e.what() << "\n" << std::flush;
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
    if (status_)
        status_->clear();
    if (config_.stats)
        report();
    if (metrics_) {
        refresh();
        metrics(up);
    }
}
