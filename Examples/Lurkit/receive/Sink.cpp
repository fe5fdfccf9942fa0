/*
 * The defaults ignore optional events and ask for neither times nor senders, so a sink overrides
 * only what it uses.
 */
#include "Examples/Lurkit/receive/Sink.hpp"

lurkit::Sink::~Sink() = default;

void lurkit::Sink::lastDrops(std::uint64_t) {}

void lurkit::Sink::unreadAtStop(std::uint64_t) {}

bool lurkit::Sink::wantsTimes() const
{
    return false;
}

bool lurkit::Sink::wantsSenders() const
{
    return false;
}

void lurkit::Sink::batch(unsigned) {}

void lurkit::Sink::tick(vorn::MicroTime) {}
