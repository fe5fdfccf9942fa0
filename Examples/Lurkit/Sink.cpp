/*
 * Gives each optional Sink hook a default that does nothing, so a sink overrides only what it
 * needs.
 */
#include "Examples/Lurkit/Sink.hpp"

lurkit::Sink::~Sink() = default;

void lurkit::Sink::lastDrops(std::uint64_t) {}

void lurkit::Sink::unreadAtStop(std::uint64_t) {}

void lurkit::Sink::flush() {}

void lurkit::Sink::reopen() {}

void lurkit::Sink::close() {}

bool lurkit::Sink::wantsTimes() const
{
    return false;
}
