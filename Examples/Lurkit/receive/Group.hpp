#ifndef LURKIT_RECEIVE_GROUP_HPP
#define LURKIT_RECEIVE_GROUP_HPP

// One group: its socket, its handler in the loop, and the sinks its datagrams go to.
//
// The socket is of the group's family, bound to the group's address and port, so that it
// receives what is sent to them and nothing else; with multicast "all" off it takes only
// the groups of its own membership. A group of its own interface (GROUP%IFACE) is bound
// to that device too, so that it takes only what arrived there. Groups that bind the same
// address and port (the same group with other sources, or on other interfaces) share it
// with SO_REUSEADDR, as every group does with --reuse.
//
// The socket is registered for reads only, so an idle monitor sleeps in epoll_wait. The
// loop serves the ready groups in turn, and what one turn may do is bounded, so that a
// flooded or hostile group starves neither the others nor the stop signal: at most
// BatchesPerEvent batch reads of Intake::BatchSize datagrams, and at most Quantum of
// work, where a datagram's work is what its record may cost to make (its bytes, and
// HeaderWork for each header layer: a frame of stacked tags makes a record many times its
// size). A group's credit grows by Quantum a turn, up to Quantum; a read takes no more
// datagrams than the credit left covers at the dearest datagram the group has had
// lately, and a turn that overspends leaves the group in debt, to sit out its next turns
// until the credit is back (deficit round robin: each group gets an even share of the
// work, however large its datagrams). The loop is level-triggered: what is left is taken
// on a later turn. Once a Quantum of work has been done by any of the groups, the next
// read first asks the intake whether a stop is pending. Every datagram of a batch is
// taken through the sinks before the next read, so one batch serves every group.

#include "Examples/Lurkit/config/Config.hpp"
#include "Examples/Lurkit/receive/Senders.hpp"
#include "Examples/Lurkit/receive/Sink.hpp"
#include "Examples/Lurkit/receive/Stats.hpp"

#include "Scheduler/Scheduler.hpp"
#include "Socket/DatagramBatch.hpp"
#include "Socket/UDPSocketHandle.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lurkit {

    // What every group of a run reads into, the loop they run on, and how many datagrams
    // the run may still take.
    struct Intake
    {
        static unsigned const BatchSize = 64;         ///< datagrams per batch read

        explicit Intake(vorn::Scheduler & loop);

        vorn::Scheduler & loop;         ///< where the groups register, and what a count ends
        vorn::DatagramBatch batch;      ///< slots hold the largest UDP datagram: nothing is cut
        vorn::DatagramBatch counting;   ///< one-byte slots: datagrams counted, not kept
        std::uint64_t left = 0;         ///< datagrams until the run ends (--count); 0: no end
        // Asked after each Quantum of work: true when a stop is pending (the loop is then
        // told to end). Unset: nothing is asked.
        std::function<bool()> stopPending;
        std::uint64_t work = 0;         ///< work done since stopPending was last asked
    };

    class Group
    {
    public:
        static unsigned const BatchesPerEvent = 4;    ///< batch reads per turn at most
        static constexpr std::int64_t Quantum = 256 * 1024;     ///< work a turn may do, about bytes of record
        static constexpr std::int64_t HeaderWork = 128;   ///< work a header layer adds to its datagram's

        // Opens the group's socket and binds it; rcvbuf 0 keeps the kernel's receive buffer
        // size. Throws WordedFailure: the group, the cause in words, the next step.
        Group(GroupConfig const & group, Config const & config, Intake & intake);
        ~Group();

        void add(std::unique_ptr<Sink> sink);   ///< datagrams go to sink too, after those before
        void tick(vorn::MicroTime now);         ///< the alerts' timer, to every sink
        void join();                    ///< joins the group and registers with the loop
        void leave();                   ///< unregisters and leaves; what is queued stays unread
        // After iface came up: joins again when the membership died with an interface; a
        // group of its own interface that is another device now (deleted and made again)
        // joins on a new socket bound to it, its counts going on. Returns whether it had to.
        bool rejoin(std::string const & iface);
        // After leave(): one more turn of what is still queued is recorded, the rest read
        // without being recorded and counted as unread at the stop (nothing new arrives
        // once left). Returns how many were unread.
        std::uint64_t countUnread();
        void end();                     ///< the drops after the last datagram and the unread, to stats and sinks

        unsigned takeQueued();          ///< takes what is queued, as the handler does, never waiting

        void readDrops();               ///< the socket's drop counter into the stats now
        // Before a report: the socket's drop counter and the records written so far (none:
        // the group has no record file) into the stats.
        void settle(std::optional<std::uint64_t> records);

        GroupConfig const & config() const;
        GroupStats & stats();
        GroupStats const & stats() const;
        unsigned grantedBuffer() const; ///< the receive buffer the kernel gave, as SO_RCVBUF reads
        vorn::FileHandle handle() const;    ///< the group's socket

    private:
        // A socket of the group's family, bound as the group's is, taking drop counts (and
        // times where wanted); throws SystemException.
        void openSocket(std::optional<vorn::UDPv4ClientSocketHandle> & sock4,
                        std::optional<vorn::UDPv6ClientSocketHandle> & sock6);
        template <class Handle>
        void open(Handle & sock, typename Handle::Address const & addr);
        void loopBack();                // what this host sends to the group is taken too
        bool renew();                   // a new socket on the interface made again; false: not yet
        void readable(vorn::FileHandle, vorn::Scheduler::EventId);
        void turn(bool watchStop);      // one bounded turn of reads; watchStop: a pending stop ends it
        void addMembership() const;
        unsigned readBatch(unsigned most);  // one batch read into the intake; how many
        std::int64_t take(vorn::DatagramBatch::Datagram const & d);     // its work
        vorn::DatagramBatchProtocol const & batchProtocol() const;

        GroupConfig group_;
        Intake & intake_;
        std::optional<vorn::UDPv4ClientSocketHandle> sock4_;   // the one of the group's family
        std::optional<vorn::UDPv6ClientSocketHandle> sock6_;
        std::vector<std::unique_ptr<Sink>> sinks_;
        GroupStats stats_;
        SenderTable senders_;
        bool plainPayloads_;            // datagrams are plain payloads (--raw)
        bool wantsSenders_ = false;     // the counters, a sink or the alerts tell of the senders
        bool wantsTimes_ = false;       // the counters or a sink asked for the kernel's arrival times
        vorn::Scheduler::Registration registration_;
        bool joined_ = false;
        std::int64_t credit_ = 0;       // work the group may still do this turn
        std::int64_t dearest_ = Quantum;    // the largest work of a datagram lately: a read's measure
        std::int64_t spent_ = 0;        // work of the last read
        std::uint64_t unread_ = 0;      // counted at the stop, for the sinks' marks
        unsigned rcvbuf_;
        bool reuse_;
        unsigned device_ = 0;           // the index of the device a group of its own interface is bound to
    };

}

#endif
