#include "Examples/Lurkit/receive/Group.hpp"

#include "Examples/Lurkit/receive/FrameSummary.hpp"
#include "Examples/Lurkit/config/WordedFailure.hpp"
#include "Utils/Exception.hpp"
#include "Utils/impl/membind.hpp"

#include "Utils/MicroTime.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>

using vorn::Scheduler;

lurkit::Intake::Intake(vorn::Scheduler & loop_)
    : loop(loop_), batch(BatchSize, vorn::DatagramBatch::MaxDatagram), counting(BatchSize, 1)
{}

namespace {

    std::string systemText(int err)
    {
        return "(" + std::to_string(err) + ") " + std::strerror(err);
    }

    // "G:P: cause: next step", for a person to act on.
    std::string bindFailure(lurkit::GroupConfig const & g, bool reuse, int err)
    {
        std::string const port = std::to_string(g.port);
        if (err != EADDRINUSE)
            return g.label() + ": cannot bind port " + port + ": " + systemText(err);
        if (reuse)
            return g.label() + ": port " + port + " is already in use by a socket that does not"
                   " share it: stop that program (ss -ulnp 'sport = :" + port + "' names it)"
                   " or choose another port";
        return g.label() + ": port " + port + " is already in use by another socket: --reuse"
               " shares it with a program that allows sharing; lurkit --check tells";
    }

    std::string joinFailure(lurkit::GroupConfig const & g, int err)
    {
        if (err != ENODEV)
            return g.label() + ": cannot join the group: " + systemText(err);
        if (!g.iface.empty())
            return g.label() + ": cannot join the group on " + g.iface
                   + ": no such interface (ip link shows them); lurkit --check tells";
        return g.label() + ": cannot join the group: no interface to join it on (no route"
               " for it): give one with -i IFACE or add a route ("
               + (g.ipv6 ? "ip -6 route add ff00::/8 dev IFACE" : "ip route add 224.0.0.0/4 dev IFACE")
               + "); lurkit --check tells";
    }

}

lurkit::Group::Group(GroupConfig const & group, Config const & config, Intake & intake)
    : group_(group), intake_(intake), stats_(group, config.seq), plainPayloads_(config.raw),
      rcvbuf_(config.rcvbuf), reuse_(config.reuse)
{
    CountsNeed const need = countsNeed(config);
    wantsSenders_ = need.senders;
    wantsTimes_ = need.times;
    try {
        openSocket(sock4_, sock6_);
    } catch (vorn::SystemException const & e) {
        throw WordedFailure(bindFailure(group, config.reuse, e.err), e);
    }
}

void lurkit::Group::openSocket(std::optional<vorn::UDPv4ClientSocketHandle> & sock4,
                               std::optional<vorn::UDPv6ClientSocketHandle> & sock6)
{
    if (group_.ipv6) {
        open(sock6.emplace(), vorn::INet6SocketAddress(group_.group6, group_.port, group_.iface));
        sock6->protocol().mcAll6(false);
        sock6->protocol().rcvDropCount(true);
        if (wantsTimes_)
            sock6->protocol().rcvTimestamps(true);
    } else {
        open(sock4.emplace(), group_.group4);
        sock4->protocol().mcAll(false);
        sock4->protocol().rcvDropCount(true);
        if (wantsTimes_)
            sock4->protocol().rcvTimestamps(true);
    }
}

template <class Handle>
void lurkit::Group::open(Handle & sock, typename Handle::Address const & addr)
{
    if (rcvbuf_ > 0)
        sock.rcvbuf(rcvbuf_);
    if (group_.shared || reuse_)
        sock.protocol().reuseaddr(true);
    // Another program shares a port with one of the two, whichever it sets.
    if (reuse_)
        sock.protocol().reuseport(true);
    if (group_.ownIface && !group_.iface.empty()) {
        // Only what arrived on this interface; allowed without privileges on a socket not
        // yet bound to a device.
        if (::setsockopt(sock.fd(), SOL_SOCKET, SO_BINDTODEVICE, group_.iface.c_str(),
                         socklen_t(group_.iface.size())) != 0)
            throw vorn::SystemException(errno);
        device_ = if_nametoindex(group_.iface.c_str());
    }
    sock.protocol().bind(addr);
}

lurkit::Group::~Group() = default;

void lurkit::Group::add(std::unique_ptr<Sink> sink)
{
    if (sink->wantsTimes() && !wantsTimes_) {
        batchProtocol().rcvTimestamps(true);
        wantsTimes_ = true;
    }
    // Senders are looked up only where something tells of them: without, a report says
    // what it always said.
    wantsSenders_ = wantsSenders_ || sink->wantsSenders();
    sinks_.push_back(std::move(sink));
}

void lurkit::Group::tick(vorn::MicroTime now)
{
    for (auto & s : sinks_)
        s->tick(now);
}

void lurkit::Group::join()
{
    loopBack();
    try {
        addMembership();
    } catch (vorn::SystemException const & e) {
        throw WordedFailure(joinFailure(group_, e.err), e);
    }
    joined_ = true;
    registration_ = Scheduler::Registration(intake_.loop, handle(),
                                            vorn::membind(&Group::readable, this),
                                            Scheduler::EV_READ);
}

void lurkit::Group::loopBack()
{
    if (sock6_)
        sock6_->protocol().mcLoop6(true);
    else
        sock4_->protocol().mcLoop(true);
}

void lurkit::Group::addMembership() const
{
    if (sock6_) {
        vorn::UDPv6ClientSocketHandle sock(*sock6_);
        if (group_.source.empty())
            sock.protocol().mcAddMembership(group_.group6, group_.iface);
        else
            sock.protocol().mcAddSourceMembership(group_.group6, group_.source6, group_.iface);
        return;
    }
    vorn::UDPv4ClientSocketHandle sock(*sock4_);
    vorn::INet4Address const & group = group_.group4;
    if (!group_.source.empty())
        sock.protocol().mcAddSourceMembership(group, group_.source4, group_.iface);
    else if (!group_.iface.empty())
        sock.protocol().mcAddMembership(group, group_.iface);
    else
        sock.protocol().mcAddMembership(group);
}

bool lurkit::Group::rejoin(std::string const & iface)
{
    if (!joined_ || (!group_.iface.empty() && group_.iface != iface))
        return false;
    // An interface made again is another device: a socket bound to the old one cannot
    // be moved to it without privilege, so the group takes a new socket bound to it.
    if (group_.ownIface && !group_.iface.empty()) {
        unsigned const device = if_nametoindex(iface.c_str());
        if (device == 0 || (device != device_ && !renew()))
            return false;
    }
    try {
        addMembership();
    } catch (vorn::SystemException const & e) {
        // EADDRINUSE: still a member; anything else: not joinable yet, the next event tries.
        return false;
    }
    return true;
}

bool lurkit::Group::renew()
{
    std::optional<vorn::UDPv4ClientSocketHandle> sock4;
    std::optional<vorn::UDPv6ClientSocketHandle> sock6;
    unsigned const before = device_;
    try {
        openSocket(sock4, sock6);
    } catch (vorn::SystemException const &) {
        device_ = before;               // not there yet, or not bindable: the next event tries
        return false;
    }
    // What the old socket still holds is the group's: its queue and its drop counter.
    try {
        takeQueued();
        readDrops();
    } catch (vorn::SystemException const &) {
    }
    // The old socket's registration ends before the socket does.
    bool const registered = bool(registration_);
    registration_.reset();
    sock4_ = std::move(sock4);
    sock6_ = std::move(sock6);
    stats_.newCounter();
    loopBack();
    if (registered)
        registration_ = Scheduler::Registration(intake_.loop, handle(),
                                                vorn::membind(&Group::readable, this),
                                                Scheduler::EV_READ);
    return true;
}

void lurkit::Group::leave()
{
    registration_.reset();
    if (!joined_)
        return;
    joined_ = false;
    // Closing would leave too, but the queue and the drop counter are still to be read.
    try {
        if (sock6_) {
            if (group_.source.empty())
                sock6_->protocol().mcDropMembership(group_.group6, group_.iface);
            else
                sock6_->protocol().mcDropSourceMembership(group_.group6, group_.source6,
                                                          group_.iface);
        } else {
            vorn::INet4Address const & group = group_.group4;
            if (!group_.source.empty())
                sock4_->protocol().mcDropSourceMembership(group, group_.source4, group_.iface);
            else if (!group_.iface.empty())
                sock4_->protocol().mcDropMembership(group, group_.iface);
            else
                sock4_->protocol().mcDropMembership(group);
        }
    } catch (vorn::SystemException const &) {
        // An interface that went away took the membership with it.
    }
}

vorn::FileHandle lurkit::Group::handle() const
{
    if (sock6_)
        return *sock6_;
    return *sock4_;
}

vorn::DatagramBatchProtocol const & lurkit::Group::batchProtocol() const
{
    // The handles are copies of one body: protocol() is not const only for that reason.
    if (sock6_)
        return vorn::UDPv6ClientSocketHandle(*sock6_).protocol();
    return vorn::UDPv4ClientSocketHandle(*sock4_).protocol();
}

unsigned lurkit::Group::readBatch(unsigned most)
{
    unsigned const n = batchProtocol().readBatch(intake_.batch, most);
    if (n > 0)
        for (auto & s : sinks_)
            s->batch(n);
    std::int64_t dearest = 0;
    spent_ = 0;
    for (unsigned i = 0; i < n; ++i) {
        std::int64_t const w = take(intake_.batch[i]);
        spent_ += w;
        dearest = std::max(dearest, w);
        if (intake_.left > 0 && --intake_.left == 0) {
            intake_.loop.terminate();
            return 0;
        }
    }
    // The measure follows a dearer datagram at once and a cheaper one by half a read.
    dearest_ = std::max(dearest, dearest_ / 2);
    intake_.work += std::uint64_t(spent_);
    return n;
}

void lurkit::Group::readable(vorn::FileHandle, Scheduler::EventId)
{
    // Any event is a reason to look: the reads never wait, and a pending socket error
    // surfaces from them as an exception.
    turn(true);
}

void lurkit::Group::turn(bool watchStop)
{
    credit_ = std::min(credit_ + Quantum, Quantum);
    for (unsigned b = 0; b < BatchesPerEvent && credit_ > 0; ++b) {
        if (watchStop && intake_.work >= std::uint64_t(Quantum)) {
            intake_.work = 0;
            if (intake_.stopPending && intake_.stopPending())
                return;
        }
        std::int64_t const fits = std::max<std::int64_t>(1, credit_ / std::max<std::int64_t>(1, dearest_));
        unsigned const most = unsigned(std::min<std::int64_t>(fits, intake_.batch.capacity()));
        unsigned const n = readBatch(most);
        credit_ -= spent_;
        if (n < most)
            break;
    }
}

unsigned lurkit::Group::takeQueued()
{
    unsigned taken = 0;
    while (unsigned const n = readBatch(intake_.batch.capacity()))
        taken += n;
    return taken;
}

std::int64_t lurkit::Group::take(vorn::DatagramBatch::Datagram const & raw)
{
    Datagram d;
    d.bytes = std::string_view(raw.data(), raw.size());
    d.dropCounter = raw.drops();
    // A plain payload has no header to be cut inside, nor header layers to cost work.
    FrameSummary const frame = plainPayloads_ ? FrameSummary{ false, 0, 0 } : summarizeFrame(d.bytes);
    std::int64_t const layers = plainPayloads_ ? 0 : std::int64_t(frame.tags) + 1;
    d.cut = frame.cut;
    d.from = raw.senderAddr();
    d.fromLength = raw.senderLen();
    if (wantsSenders_) {
        d.sender = &senders_.lookup(raw.senderAddr(), raw.senderLen());
        d.severalSenders = senders_.several();
        d.newSender = senders_.fresh();
    }
    if (wantsTimes_) {
        d.arrival = raw.timestamp();
        if (!raw.hasTimestamp())
            clock_gettime(CLOCK_REALTIME, &d.arrival);
    }
    stats_.count(d);
    for (auto & s : sinks_)
        s->datagram(d);
    return std::int64_t(d.bytes.size()) + HeaderWork * layers;
}

std::uint64_t lurkit::Group::countUnread()
{
    // One more turn is recorded as any turn is, whichever the stop or the last datagrams
    // the loop saw first; what lies past it is only counted, so the stop stays prompt.
    // Bounded by the receive buffer, and a queue that gets no more once the group is left;
    // the cap only guards against a membership the system would not drop.
    turn(false);
    std::uint64_t n = 0;
    for (unsigned reads = 0; reads < 1u << 16; ++reads) {
        unsigned const k = batchProtocol().readBatch(intake_.counting);
        if (k == 0)
            break;
        n += k;
    }
    stats_.unreadAtStop(n);
    unread_ += n;
    return n;
}

void lurkit::Group::end()
{
    std::uint64_t const after = stats_.carried(socketDrops(handle().fd()));
    if (after > 0)
        for (auto & s : sinks_)
            s->lastDrops(after);
    if (unread_ > 0)
        for (auto & s : sinks_)
            s->unreadAtStop(unread_);
    unread_ = 0;
}

void lurkit::Group::readDrops()
{
    stats_.dropsNow(socketDrops(handle().fd()));
}

void lurkit::Group::settle(std::optional<std::uint64_t> records)
{
    stats_.settle(socketDrops(handle().fd()), records);
}

lurkit::GroupConfig const & lurkit::Group::config() const
{
    return group_;
}

lurkit::GroupStats & lurkit::Group::stats()
{
    return stats_;
}

lurkit::GroupStats const & lurkit::Group::stats() const
{
    return stats_;
}

unsigned lurkit::Group::grantedBuffer() const
{
    int size = 0;
    socklen_t len = sizeof size;
    if (::getsockopt(handle().fd(), SOL_SOCKET, SO_RCVBUF, &size, &len) != 0)
        throw vorn::SystemException(errno);
    return unsigned(size);
}
