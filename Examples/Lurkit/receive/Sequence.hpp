#ifndef LURKIT_RECEIVE_SEQUENCE_HPP
#define LURKIT_RECEIVE_SEQUENCE_HPP

// Sequence numbers in the datagrams of one sender (--seq): what is missing, what came twice,
// what came late, and where the sender started anew.
//
// Numbers are WIDTH bytes wide and compared by serial-number arithmetic modulo M = 2^(8*WIDTH):
// n is ahead of the highest number seen, h, by d = (n - h) mod M when 0 < d < M/2, and
// behind it by b = (h - n) mod M otherwise (b = M/2 is behind). With
//
//   W = min(4096, M/8)      the window: the W numbers h-W+1 .. h are remembered one by one
//   R = 2W                  behind by R or more: too far to be late
//   J = min(2^24, M/4)      ahead by J or more: too far to be lost
//
// (width 1: W 32, R 64, J 64; width 2: W 4096, R 8192, J 16384; widths 4 and 8: W 4096,
// R 8192, J 2^24), one number n does this:
//
//   the first of the sender     tracking starts at n; nothing is counted
//   ahead by d < J              n is the new highest; the d-1 numbers between are missing
//                               (the datagram's gap: h+1 to n-1)
//   behind by b < W, received   duplicate (b = 0 is the highest again)
//   behind by b < W, not        out of order; it was missing, and is no more
//   behind by b < W, before     out of order; the range now starts at n, and the numbers
//     the first number          between n and the old first one are missing (n+1 to first-1)
//   behind by W <= b < R        out of order: too late to tell a gap it fills from a
//                               duplicate, so missing stays as it is
//   ahead by J or more, or      held: a restart if the sender's next number is ahead of it
//     behind by R or more       by 1 to W (restarts + 1, tracking starts anew at it, nothing
//                               missing for the jump, then the next number counts as above);
//                               otherwise a stray, counted out of order, and the next number
//                               counts as above (and may be held in turn)
//
// Missing is the numbers from the first to the highest never received, within each run of
// tracking: what the window has forgotten is not taken back by a very late datagram, and a
// restart leaves what was missing before it. A sender that starts anew less than W numbers
// below its highest is not told from one that sends again what it sent: duplicates, until it
// passes its old highest. A held number is counted only once the next one comes.

#include "Examples/Lurkit/config/Config.hpp"
#include "Examples/Lurkit/receive/Sink.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lurkit {

    // What sequence numbers told, for a group or one of its senders.
    struct SeqCounts
    {
        std::uint64_t missing = 0;      ///< numbers in the sender's range never received
        std::uint64_t duplicate = 0;    ///< numbers received again
        std::uint64_t outOfOrder = 0;   ///< numbers received after a higher one, or strays
        std::uint64_t restarts = 0;     ///< jumps that can only be a sender starting anew
        std::uint64_t tooShort = 0;     ///< datagrams too short to hold the number
    };

    // The number where field says, or none when the datagram is too short to hold it.
    std::optional<std::uint64_t> readSeq(std::string_view datagram, SeqField const & field);

    // One sender's numbers.
    class SeqTracker
    {
    public:
        explicit SeqTracker(unsigned width);   ///< of the numbers, in bytes: 1, 2, 4 or 8

        // One more number, counted into counts (missing, duplicate, outOfOrder, restarts);
        // returns the numbers it revealed missing, to be marked before its record.
        SeqGap take(std::uint64_t number, SeqCounts & counts);

        std::uint64_t window() const;           ///< W
        std::uint64_t farBehind() const;        ///< R
        std::uint64_t farAhead() const;         ///< J

    private:
        static constexpr std::size_t maxWindow = 4096;

        void start(std::uint64_t number);
        SeqGap place(std::uint64_t number, SeqCounts & counts);    // as if nothing were held
        bool seen(std::uint64_t number) const;
        void mark(std::uint64_t number);
        void unmark(std::uint64_t number);

        std::uint64_t mask_;                    // M - 1
        std::uint64_t half_;                    // M / 2
        std::uint64_t window_;
        std::uint64_t farAhead_;
        bool started_ = false;
        std::uint64_t highest_ = 0;
        std::uint64_t span_ = 0;                // numbers of the range in the window, h down
        bool held_ = false;
        std::uint64_t heldNumber_ = 0;
        std::uint64_t bits_[maxWindow / 64] = {};   // by number mod W: received
    };

}

#endif
