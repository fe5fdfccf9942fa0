#include "Examples/Lurkit/Lurker.hpp"

#include "Examples/Lurkit/record.hpp"
#include "Utils/impl/membind.hpp"

using vorn::Scheduler;

lurkit::Lurker::Lurker(GroupConfig const & group, unsigned rcvbuf, OutputFile & file)
    : addr_(group.group, group.port), file_(file)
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

lurkit::Lurker::~Lurker()
{
    try {
        Scheduler::instance().remove(sock, Scheduler::EV_ALL);
    } catch (...) {
        // The process is on its way out; the loop will not run this handler again.
    }
}

void lurkit::Lurker::dumpPacket(vorn::FileHandle, Scheduler::EventId event)
{
    // EV_READ means epoll has just seen a datagram queued, and only this handler takes
    // from the queue: the read cannot wait, and an extra poll would cost a system call
    // per datagram. Anything else (a hang-up or error report) is checked first.
    if (event != Scheduler::EV_READ && !sock.readable())
        return;
    sock.read(datagram_, 0);
    writeRecord(datagram_, file_.stream());
    file_.recorded();
}
