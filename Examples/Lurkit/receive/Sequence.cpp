/*
 * Reads a number out of a datagram and classifies it against the numbers a sender sent before.
 * take() first settles a number held from the previous call, then place() counts the new one or
 * holds it in turn. A bitmap used as a ring remembers which of the last window_ numbers came, and
 * span_ says how much of it belongs to the current range.
 */
#include "Examples/Lurkit/receive/Sequence.hpp"

#include <algorithm>

std::optional<std::uint64_t> lurkit::readSeq(std::string_view datagram, SeqField const & field)
{
    // The sum is made in size_t and checked before any byte is read, so an offset past the end
    // gives none.
    if (datagram.size() < std::size_t(field.offset) + field.width)
        return std::nullopt;
    unsigned char const * p = reinterpret_cast<unsigned char const *>(datagram.data()) + field.offset;
    std::uint64_t n = 0;
    // The most significant byte goes in first: bytes 02 03 give 0x0203 in big-endian order, and
    // 0x0302 otherwise.
    for (unsigned i = 0; i < field.width; ++i)
        n = n << 8 | p[field.bigEndian ? i : field.width - 1 - i];
    return n;
}

// Width 8 is a case apart because shifting a 64-bit value by 64 is undefined. For width 1 the mask
// is 255, half 128, the window 32 and farAhead_ 64. The window must be a power of two, as the
// bitmap's index is taken by masking.
lurkit::SeqTracker::SeqTracker(unsigned width)
    : mask_(width >= 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * width)) - 1),
      half_(mask_ / 2 + 1),
      window_(std::min<std::uint64_t>(maxWindow, half_ / 4)),
      farAhead_(std::min<std::uint64_t>(std::uint64_t(1) << 24, half_ / 2))
{}

std::uint64_t lurkit::SeqTracker::window() const
{
    return window_;
}

std::uint64_t lurkit::SeqTracker::farBehind() const
{
    return 2 * window_;
}

std::uint64_t lurkit::SeqTracker::farAhead() const
{
    return farAhead_;
}

lurkit::SeqGap lurkit::SeqTracker::take(std::uint64_t number, SeqCounts & counts)
{
    number &= mask_;
    if (held_) {
        held_ = false;
        std::uint64_t const a = (number - heldNumber_) & mask_;
        if (a >= 1 && a <= window_) {
            ++counts.restarts;
            start(heldNumber_);
        } else {
            ++counts.outOfOrder;
        }
    }
    if (!started_) {
        start(number);
        return {};
    }
    return place(number, counts);
}

lurkit::SeqGap lurkit::SeqTracker::place(std::uint64_t number, SeqCounts & counts)
{
    SeqGap gap;
    std::uint64_t const d = (number - highest_) & mask_;
    if (d != 0 && d < half_) {
        if (d >= farAhead_) {
            held_ = true;
            heldNumber_ = number;
            return gap;
        }
        // Numbers entering the window reuse the bits of those leaving it. Left set, such a bit
        // would make a missing number look received.
        if (d >= window_)
            std::fill(std::begin(bits_), std::end(bits_), 0);
        else
            for (std::uint64_t i = 1; i <= d; ++i)
                unmark(highest_ + i);
        if (d > 1) {
            gap.missing = d - 1;
            gap.first = (highest_ + 1) & mask_;
            gap.last = (number - 1) & mask_;
            counts.missing += gap.missing;
        }
        highest_ = number;
        span_ = std::min(window_, span_ + d);
        mark(number);
        return gap;
    }
    std::uint64_t const b = (highest_ - number) & mask_;
    if (b < span_) {
        if (seen(number)) {
            ++counts.duplicate;
        } else {
            ++counts.outOfOrder;
            // Cannot go below zero for a tracker's own counts: an unmarked number inside the span
            // was counted missing when its gap opened.
            --counts.missing;
            mark(number);
        }
    } else if (b < window_) {
        // Before the first number seen: the range grows down to it.
        ++counts.outOfOrder;
        // After 100 alone, 98 gives b = 2 with span_ 1: 99 is missing, and span_ becomes 3.
        if (b > span_) {
            gap.missing = b - span_;
            gap.first = (number + 1) & mask_;
            gap.last = (number + gap.missing) & mask_;
            counts.missing += gap.missing;
        }
        span_ = b + 1;
        mark(number);
    } else if (b < farBehind()) {
        ++counts.outOfOrder;
    } else {
        held_ = true;
        heldNumber_ = number;
    }
    return gap;
}

void lurkit::SeqTracker::start(std::uint64_t number)
{
    std::fill(std::begin(bits_), std::end(bits_), 0);
    started_ = true;
    highest_ = number;
    span_ = 1;
    mark(number);
}

bool lurkit::SeqTracker::seen(std::uint64_t number) const
{
    std::uint64_t const i = number & (window_ - 1);
    return bits_[i / 64] >> (i % 64) & 1;
}

void lurkit::SeqTracker::mark(std::uint64_t number)
{
    std::uint64_t const i = number & (window_ - 1);
    bits_[i / 64] |= std::uint64_t(1) << (i % 64);
}

// The callers may pass a number beyond mask_: the window divides M, so the bit is the same before
// and after the wrap.
void lurkit::SeqTracker::unmark(std::uint64_t number)
{
    std::uint64_t const i = number & (window_ - 1);
    bits_[i / 64] &= ~(std::uint64_t(1) << (i % 64));
}
