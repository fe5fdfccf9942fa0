#include "Examples/Lurkit/Lurker.hpp"

#include "Examples/Lurkit/record.hpp"
#include "Utils/impl/membind.hpp"

using vorn::Scheduler;

lurkit::Lurker::Lurker(GroupConfig const & group, unsigned rcvbuf, OutputFile & file)
    : group_(group), file_(file),
      batch_(BatchSize, vorn::DatagramBatch::MaxDatagram)
{
    if (group.ipv6) {
        open(sock6_.emplace(), vorn::INet6SocketAddress(vorn::INet6Address(group.group),
                                                        group.port, group.iface), rcvbuf);
        sock6_->protocol().mcAll6(false);
    } else {
        open(sock4_.emplace(), vorn::INet4Address(group.group, group.port), rcvbuf);
        sock4_->protocol().mcAll(false);
    }
}

template <class Handle>
void lurkit::Lurker::open(Handle & sock, typename Handle::Address const & addr, unsigned rcvbuf)
{
    if (rcvbuf > 0)
        sock.rcvbuf(rcvbuf);
    if (group_.shared)
        sock.protocol().reuseaddr(true);
    sock.protocol().bind(addr);
}

void lurkit::Lurker::join()
{
    if (sock6_) {
        vorn::INet6Address const group(group_.group);
        sock6_->protocol().mcLoop6(true);
        if (group_.source.empty())
            sock6_->protocol().mcAddMembership(group, group_.iface);
        else
            sock6_->protocol().mcAddSourceMembership(group, vorn::INet6Address(group_.source),
                                                     group_.iface);
    } else {
        vorn::INet4Address const group(group_.group, group_.port);
        sock4_->protocol().mcLoop(true);
        if (!group_.source.empty())
            sock4_->protocol().mcAddSourceMembership(group, vorn::INet4Address(group_.source, 0),
                                                     group_.iface);
        else if (!group_.iface.empty())
            sock4_->protocol().mcAddMembership(group, group_.iface);
        else
            sock4_->protocol().mcAddMembership(group);
    }
    Scheduler::instance().add(handle(), vorn::membind(&Lurker::dumpPacket, this),
                              Scheduler::EV_READ);
}

vorn::FileHandle lurkit::Lurker::handle() const
{
    if (sock6_)
        return *sock6_;
    return *sock4_;
}

void lurkit::Lurker::observe(GroupWatch & watch)
{
    vorn::DatagramBatchProtocol const & p = sock6_
        ? static_cast<vorn::DatagramBatchProtocol const &>(sock6_->protocol())
        : static_cast<vorn::DatagramBatchProtocol const &>(sock4_->protocol());
    p.rcvDropCount(true);
    if (watch.wantsTimes())
        p.rcvTimestamps(true);
    watch_ = &watch;
}

void lurkit::Lurker::readDrops()
{
    if (watch_)
        watch_->dropsNow(handle().fd());
}

lurkit::Lurker::~Lurker()
{
    try {
        Scheduler::instance().remove(handle(), Scheduler::EV_ALL);
    } catch (...) {
        // The process is on its way out; the loop will not run this handler again.
    }
}

void lurkit::Lurker::dumpPacket(vorn::FileHandle, Scheduler::EventId)
{
    if (sock6_)
        dump(*sock6_);
    else
        dump(*sock4_);
}

template <class Handle>
void lurkit::Lurker::dump(Handle & sock)
{
    // Any event is a reason to look: the reads never wait, and a pending socket error
    // surfaces from them as an exception.
    for (unsigned b = 0; b < BatchesPerEvent; ++b) {
        unsigned const n = sock.protocol().readBatch(batch_);
        for (unsigned i = 0; i < n; ++i) {
            vorn::DatagramBatch::Datagram const d = batch_[i];
            if (watch_)
                watch_->datagram(d, file_.stream());
            datagram_.assign(d.data(), d.size());
            bool const cut = writeRecord(datagram_, file_.stream());
            file_.recorded();
            if (watch_)
                watch_->recorded(cut);
        }
        if (n < batch_.capacity())
            break;
    }
}
