/*
 * Sends state messages to the service manager's Unix datagram socket. The constructor works out
 * the address once from the environment; if any step fails it leaves the socket unset, and
 * active() then turns each later call into a no-op.
 */
#include "Examples/Lurkit/Service.hpp"

#include "Utils/MicroTime.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

lurkit::ServiceNotifier::ServiceNotifier()
{
    std::memset(&address_, 0, sizeof address_);
    address_.sun_family = AF_UNIX;
    char const * const name = std::getenv("NOTIFY_SOCKET");
    if (!name)
        return;
    // The extra one is the path's NUL: with the 108 bytes Linux gives sun_path, a path may have
    // 107 characters, an abstract name 108 with its '@'.
    std::size_t const n = std::strlen(name);
    // An abstract name needs no terminating NUL; a path does.
    if (n < 2 || (name[0] != '/' && name[0] != '@') || n + (name[0] == '/') > sizeof address_.sun_path)
        return;
    std::memcpy(address_.sun_path, name, n);
    if (name[0] == '@')
        address_.sun_path[0] = '\0';
    int const fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    socket_.fd(fd);
    // The length must be exact, since trailing zeros would count as part of an abstract name:
    // "@ab" adds 3, "/ab" adds 4.
    length_ = socklen_t(offsetof(sockaddr_un, sun_path) + n + (name[0] == '/'));
}

bool lurkit::ServiceNotifier::active() const
{
    return socket_.fd() >= 0;
}

void lurkit::ServiceNotifier::send(std::string_view message) noexcept
{
    if (!active())
        return;
    // Only an interrupted call is repeated; a full queue ends the loop and loses the message.
    while (::sendto(socket_.fd(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                    reinterpret_cast<sockaddr const *>(&address_), length_) < 0
           && errno == EINTR) {
    }
}

void lurkit::ServiceNotifier::ready() noexcept
{
    send("READY=1");
}

void lurkit::ServiceNotifier::reloading() noexcept
{
    if (!active())
        return;
    // Current systemd asks for the time the reload began, to match it with its request.
    try {
        // Building the string may throw, which would end the program if it left a noexcept
        // function.
        send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(vorn::monotonicNow()));
    } catch (...) {
    }
}

void lurkit::ServiceNotifier::stopping() noexcept
{
    send("STOPPING=1");
}

void lurkit::ServiceNotifier::status(std::string const & text) noexcept
{
    if (!active())
        return;
    try {
        // A newline would start another KEY=VALUE line; without one, find() gives npos and the
        // whole text is kept.
        send("STATUS=" + text.substr(0, text.find('\n')));
    } catch (...) {
    }
}
