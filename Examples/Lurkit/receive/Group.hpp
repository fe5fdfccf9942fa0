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
// The socket is registered for reads only, so an idle monitor sleeps in epoll_wait. Each
// call of the handler takes what is queued in batch reads into the run's one batch, at
// most BatchesPerEvent of them, and stops early at a batch that is not full, so that the
// other groups and the stop signal get their turn while one group is flooded (the loop is
// level-triggered: what is left is taken on the next turn). Every datagram of a batch is
// taken through the sinks before the next read, so one batch serves every group.

#include "Examples/Lurkit/config/Config.hpp"
#include "Examples/Lurkit/receive/Senders.hpp"
#include "Examples/Lurkit/receive/Sink.hpp"
#include "Examples/Lurkit/receive/Stats.hpp"

#include "Scheduler/Scheduler.hpp"
#include "Socket/DatagramBatch.hpp"
#include "Socket/UDPSocketHandle.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lurkit {

    // What every group of a run reads into, and how many datagrams the run may still take.
    struct Intake
    {
        static unsigned const BatchSize = 64;         ///< datagrams per batch read

        Intake();

        vorn::DatagramBatch batch;      ///< slots hold the largest UDP datagram: nothing is cut
        std::uint64_t left = 0;         ///< datagrams until the run ends (--count); 0: no end
    };

    class Group
    {
    public:
        static unsigned const BatchesPerEvent = 4;    ///< batch reads per call at most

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
        void end();                     ///< the drops after the last datagram, to stats and sinks

        unsigned takeQueued();          ///< takes what is queued, as the handler does, never waiting

        void readDrops();               ///< the socket's drop counter into the stats now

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
        void addMembership() const;
        unsigned readBatch();           // one batch read into the intake; how many
        void take(vorn::DatagramBatch::Datagram const & d);
        vorn::DatagramBatchProtocol const & batchProtocol() const;

        GroupConfig group_;
        Intake & intake_;
        std::optional<vorn::UDPv4ClientSocketHandle> sock4_;   // the one of the group's family
        std::optional<vorn::UDPv6ClientSocketHandle> sock6_;
        std::vector<std::unique_ptr<Sink>> sinks_;
        GroupStats stats_;
        SenderTable senders_;
        bool plainPayloads_;            // datagrams are plain payloads (--raw)
        bool wantsSenders_ = false;     // some sink or the alerts tell of the senders
        bool wantsTimes_ = false;       // some sink asked for the kernel's arrival times
        bool registered_ = false;
        bool joined_ = false;
        unsigned rcvbuf_;
        bool reuse_;
        unsigned device_ = 0;           // the index of the device a group of its own interface is bound to
    };

}

#endif
