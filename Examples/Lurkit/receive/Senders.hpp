#ifndef LURKIT_RECEIVE_SENDERS_HPP
#define LURKIT_RECEIVE_SENDERS_HPP

// The senders of one group, by address and port as the batch read gives them. The first
// maxSenders each get an entry of their own, labelled once when first seen; every later one
// shares the entry "other". A lookup compares with the last sender first, then walks the
// few entries there are: nothing is allocated after a sender's first datagram.

#include "Examples/Lurkit/receive/Sink.hpp"
#include "Examples/Lurkit/receive/Stats.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace lurkit {

    inline constexpr std::size_t otherSender = maxSenders;    ///< the index of "other"

    class SenderTable
    {
    public:
        // The sender of a datagram; valid as long as the table. An address of no family
        // the table knows is one sender, "unknown".
        Sender const & lookup(sockaddr const * addr, socklen_t len);

        bool fresh() const;             ///< the last lookup made a new entry ("other" included)
        bool several() const;           ///< more than one entry so far
        std::size_t size() const;       ///< entries so far, "other" included
        Sender const & operator[](std::size_t index) const;   ///< index < size()

    private:
        struct Key
        {
            std::uint64_t high = 0;     // the address's bytes, IPv4 in the first four
            std::uint64_t low = 0;
            std::uint32_t familyPort = 0;

            bool operator==(Key const & other) const;
        };

        static Key key(sockaddr const * addr, socklen_t len);

        std::vector<Key> keys_;         // of senders_[i], for i < maxSenders
        std::deque<Sender> senders_;    // stays where it is as it grows
        Key lastKey_;
        Sender const * last_ = nullptr;
        bool fresh_ = false;
    };

    // "10.0.0.1:5000", "[2001:db8::1]:5000", "unknown"
    std::string senderLabel(sockaddr const * addr, socklen_t len);

}

#endif
