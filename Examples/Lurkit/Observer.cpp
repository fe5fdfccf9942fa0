#include "Examples/Lurkit/Observer.hpp"

#include "Scheduler/Scheduler.hpp"
#include "Utils/impl/membind.hpp"

#include <iostream>
#include <unistd.h>

lurkit::Observer::Observer(Config const & config)
    : config_(config)
{
    // Every path first, so that a bad one leaves all the files as they were.
    if (config.pcap)
        for (GroupConfig const & g : config.groups)
            PcapFile::check(path(g));
    GroupWatch::Options options;
    options.markDrops = config.markDrops;
    options.timestamps = config.timestamps;
    for (GroupConfig const & g : config.groups) {
        PcapFile * pcap = nullptr;
        if (config.pcap) {
            pcaps_.push_back(std::make_unique<PcapFile>(path(g), config.append));
            pcap = pcaps_.back().get();
        }
        watches_.push_back(std::make_unique<GroupWatch>(g, options, pcap));
        stats_.push_back(&watches_.back()->stats());
    }
    lurkers_.resize(config.groups.size(), nullptr);
}

std::string lurkit::Observer::path(GroupConfig const & g) const
{
    return config_.path(g, ".pcap");
}

void lurkit::Observer::attach(std::size_t group, Lurker & lurker)
{
    lurker.observe(*watches_[group]);
    lurkers_[group] = &lurker;
}

void lurkit::Observer::start()
{
    vorn::MicroTime const now = vorn::now();
    if (config_.status > 0) {
        status_ = std::make_unique<StatusLine>(std::cerr, terminalWidth(STDERR_FILENO), now);
        vorn::Scheduler::instance().timeout(config_.status * 1000ul,
                                            vorn::membind(&Observer::showStatus, this));
    }
    if (!config_.metrics.empty()) {
        metrics_ = std::make_unique<MetricsFile>(config_.metrics);
        metrics_->write(stats_, true);
        vorn::Scheduler::instance().timeout(config_.metricsInterval * 1000ul,
                                            vorn::membind(&Observer::writeMetrics, this));
    }
}

void lurkit::Observer::readDrops()
{
    for (Lurker * l : lurkers_)
        if (l)
            l->readDrops();
}

void lurkit::Observer::report(std::ostream & os)
{
    readDrops();
    if (status_)
        status_->clear();
    for (GroupStats const * s : stats_)
        writeStatsLine(*s, os);
    os << std::flush;
}

void lurkit::Observer::showStatus()
{
    if (finished_)
        return;
    readDrops();
    status_->show(stats_, vorn::now());
    vorn::Scheduler::instance().timeout(config_.status * 1000ul,
                                        vorn::membind(&Observer::showStatus, this));
}

void lurkit::Observer::writeMetrics()
{
    if (finished_)
        return;
    readDrops();
    metrics_->write(stats_, true);
    vorn::Scheduler::instance().timeout(config_.metricsInterval * 1000ul,
                                        vorn::membind(&Observer::writeMetrics, this));
}

void lurkit::Observer::flush()
{
    for (auto & p : pcaps_)
        p->flush();
}

void lurkit::Observer::reopen()
{
    for (auto & p : pcaps_)
        p->reopen();
}

void lurkit::Observer::finish()
{
    if (finished_)
        return;
    finished_ = true;
    if (status_)
        status_->clear();
    if (config_.stats)
        report(std::cerr);
    if (metrics_) {
        readDrops();
        metrics_->write(stats_, false);
    }
    for (auto & p : pcaps_)
        p->close();
}
