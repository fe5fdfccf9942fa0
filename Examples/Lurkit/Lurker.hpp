#ifndef LURKIT_LURKER_HPP
#define LURKIT_LURKER_HPP

// One group: its socket, its record stream, its handler in the loop.
//
// The socket is of the group's family, bound to the group's address and port, so that
// it receives what is sent to them and nothing else; with multicast "all" off it takes
// only the groups of its own membership. A group that another socket of the run binds
// too (the same group with other sources) shares the address; each socket's own
// membership then decides which sources it takes.
//
// The socket is registered for reads only, so an idle monitor sleeps in epoll_wait. Each
// call of the handler takes what is queued in batch reads of up to BatchSize datagrams,
// at most BatchesPerEvent of them, and stops early at a batch that is not full: at most
// BatchSize * BatchesPerEvent records per call, so that the other groups and the stop
// signal get their turn while one group is flooded (the loop is level-triggered, so what
// is left is taken on the next turn). The reads never wait, so a call with nothing queued
// returns without a record. Slots hold the largest UDP datagram: nothing is cut. A Lurker
// unregisters its socket when it goes, so the loop never calls a dead one.

#include "Examples/Lurkit/Config.hpp"
#include "Examples/Lurkit/GroupWatch.hpp"
#include "Examples/Lurkit/OutputFile.hpp"

#include "Scheduler/Scheduler.hpp"
#include "Socket/DatagramBatch.hpp"
#include "Socket/INetAddressing.hpp"
#include "Socket/UDPSocketHandle.hpp"

#include <optional>
#include <string>

namespace lurkit {

    class Lurker
    {
    public:
        static unsigned const BatchSize = 64;         ///< datagrams per batch read
        static unsigned const BatchesPerEvent = 4;    ///< batch reads per call at most

        // Opens the group's socket and binds it to the group and port; rcvbuf 0 keeps the
        // kernel's receive buffer size. Records go to file, which need not be open yet.
        Lurker(GroupConfig const & group, unsigned rcvbuf, OutputFile & file);
        ~Lurker();

        void join();                    ///< joins the group on its interface and registers with the loop

        // Every datagram from now on goes through watch too. Asks the socket for its drop
        // counter and, when the watch needs them, arrival times.
        void observe(GroupWatch & watch);
        void readDrops();               ///< the watch reads the drop counter now

    private:
        template <class Handle>
        void open(Handle & sock, typename Handle::Address const & addr, unsigned rcvbuf);
        template <class Handle>
        void dump(Handle & sock);
        void dumpPacket(vorn::FileHandle, vorn::Scheduler::EventId);
        vorn::FileHandle handle() const;

        GroupConfig group_;
        std::optional<vorn::UDPv4ClientSocketHandle> sock4_;   // the one of the group's family
        std::optional<vorn::UDPv6ClientSocketHandle> sock6_;
        OutputFile & file_;
        vorn::DatagramBatch batch_;     // reused by every read
        std::string datagram_;          // kept between datagrams for its capacity
        GroupWatch * watch_ = nullptr;
    };

}

#endif
