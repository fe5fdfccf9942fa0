#include "Examples/Lurkit/Lurker.hpp"

#include "Examples/Lurkit/record.hpp"
#include "Utils/impl/membind.hpp"

using vorn::Scheduler;

lurkit::Lurker::Lurker(GroupConfig const & group, unsigned rcvbuf, std::ostream & s,
                       FlushTimer & flush)
    : addr_(group.group, group.port), stream(s), flush_(flush),
      batch_(BatchSize, vorn::DatagramBatch::MaxDatagram)
{
    if (rcvbuf > 0)
        sock.rcvbuf(rcvbuf);
    sock.protocol().bind(addr_);
}

void lurkit::Lurker::join()
{
    sock.protocol().mcLoop(true);
    sock.protocol().mcAddMembership(addr_);
    Scheduler::instance().add(sock, vorn::membind(&Lurker::dumpPacket, this),
                              Scheduler::EV_READ);
}

void lurkit::Lurker::observe(GroupWatch & watch)
{
    sock.protocol().rcvDropCount(true);
    if (watch.wantsTimes())
        sock.protocol().rcvTimestamps(true);
    watch_ = &watch;
}

void lurkit::Lurker::readDrops()
{
    if (watch_)
        watch_->dropsNow(sock.fd());
}

lurkit::Lurker::~Lurker()
{
    try {
        Scheduler::instance().remove(sock, Scheduler::EV_ALL);
    } catch (...) {
        // The process is on its way out; the loop will not run this handler again.
    }
}

void lurkit::Lurker::dumpPacket(vorn::FileHandle, Scheduler::EventId)
{
    // Any event is a reason to look: the reads never wait, and a pending socket error
    // surfaces from them as an exception.
    bool recorded = false;
    for (unsigned b = 0; b < BatchesPerEvent; ++b) {
        unsigned const n = sock.protocol().readBatch(batch_);
        for (unsigned i = 0; i < n; ++i) {
            vorn::DatagramBatch::Datagram const d = batch_[i];
            if (watch_)
                watch_->datagram(d, stream);
            datagram_.assign(d.data(), d.size());
            bool const cut = writeRecord(datagram_, stream);
            if (watch_)
                watch_->recorded(cut);
        }
        recorded = recorded || n > 0;
        if (n < batch_.capacity())
            break;
    }
    if (recorded)
        flush_.recorded();
}
