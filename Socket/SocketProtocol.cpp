/*
 * Defines the pure virtual destructor, which derived destructors still call, and an empty state().
 */
#include "Socket/SocketProtocol.hpp"

vorn::SocketProtocol::~SocketProtocol()
{}

void vorn::SocketProtocol::state(SocketStateMap &, unsigned) const
{}
