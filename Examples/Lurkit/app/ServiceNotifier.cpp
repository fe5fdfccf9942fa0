#include "Examples/Lurkit/app/ServiceNotifier.hpp"

#include "Utils/MicroTime.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

std::uint64_t lurkit::ServiceNotifier::watchdogPeriod(char const * usec, char const * pid, pid_t self)
{
    auto number = [](char const * text, std::uint64_t & n) {
        if (!text || *text < '0' || *text > '9')
            return false;
        errno = 0;
        char * end = nullptr;
        unsigned long long const v = std::strtoull(text, &end, 10);
        if (errno != 0 || *end != '\0')
            return false;
        n = v;
        return true;
    };
    std::uint64_t interval = 0, watched = 0;
    if (!number(usec, interval) || interval == 0)
        return 0;
    // Set by a manager that watches another process: a child of the one it watches.
    if (pid && (!number(pid, watched) || watched != std::uint64_t(self)))
        return 0;
    return interval / 2 > 0 ? interval / 2 : 1;
}

lurkit::ServiceNotifier::ServiceNotifier()
{
    watchdogPeriod_ = watchdogPeriod(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), ::getpid());
    std::memset(&address_, 0, sizeof address_);
    address_.sun_family = AF_UNIX;
    char const * const name = std::getenv("NOTIFY_SOCKET");
    if (!name)
        return;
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
    length_ = socklen_t(offsetof(sockaddr_un, sun_path) + n + (name[0] == '/'));
}

lurkit::ServiceNotifier::~ServiceNotifier() = default;

std::uint64_t lurkit::ServiceNotifier::watchdogPeriod() const
{
    return watchdogPeriod_;
}

void lurkit::ServiceNotifier::keepAlive()
{
    keepAlive(vorn::Scheduler::instance());
}

void lurkit::ServiceNotifier::keepAlive(vorn::Scheduler & loop)
{
    if (!active() || watchdogPeriod_ == 0 || keepAlive_.id() != 0)
        return;
    loop_ = &loop;
    tick();
}

void lurkit::ServiceNotifier::tick()
{
    alive();
    // The timer takes milliseconds; a shorter period is met early, never late.
    std::uint64_t const ms = watchdogPeriod_ / 1000;
    keepAlive_ = vorn::Scheduler::Timer(*loop_, (unsigned long)(ms > 0 ? ms : 1), [this] { tick(); });
}

bool lurkit::ServiceNotifier::active() const
{
    return socket_.fd() >= 0;
}

void lurkit::ServiceNotifier::send(std::string_view message) noexcept
{
    if (!active())
        return;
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
        send("STATUS=" + text.substr(0, text.find('\n')));
    } catch (...) {
    }
}

void lurkit::ServiceNotifier::alive() noexcept
{
    send("WATCHDOG=1");
}
