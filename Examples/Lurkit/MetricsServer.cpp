/*
 * Serves the counts published last as an HTTP page at /metrics, through a libmicrohttpd daemon
 * running on its own thread. The owner checks the address text with parseMetricsListen(), then
 * calls start(), publish() as often as it likes, and stop(). Two mutexes link the threads: one
 * covers the current snapshot and the start-up message, the other the list of connected clients.
 * On the server thread a connection passes through admit(), its requests through answer() and
 * completed(), and its end through forget(). Clients are cut by shutting their socket down, never
 * by closing it here, since the library owns the descriptor.
 */
#include "Examples/Lurkit/MetricsServer.hpp"

#include "Examples/Lurkit/GroupSpec.hpp"
#include "Socket/FileHandle.hpp"
#include "Utils/Exception.hpp"

#include <microhttpd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

    // "ADDRESS:PORT" or "[ADDRESS]:PORT" as a socket address; false when it is neither.
    bool socketAddress(std::string const & text, sockaddr_storage & sa, socklen_t & len)
    {
        std::size_t const colon = text.rfind(':');
        if (colon == std::string::npos || colon + 1 == text.size()
            || text.find_first_not_of("0123456789", colon + 1) != std::string::npos
            || text.size() - colon > 6)
            return false;
        unsigned long const port = std::stoul(text.substr(colon + 1));
        std::string host = text.substr(0, colon);
        sa = {};
        if (port > 65535)
            return false;
        // Brackets alone choose the family: "::1:80" is split into "::1" and 80, goes to the IPv4
        // branch and fails there.
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
            auto & s6 = reinterpret_cast<sockaddr_in6 &>(sa);
            s6.sin6_family = AF_INET6;
            s6.sin6_port = htons(std::uint16_t(port));
            len = sizeof s6;
            return inet_pton(AF_INET6, host.c_str(), &s6.sin6_addr) == 1;
        }
        auto & s4 = reinterpret_cast<sockaddr_in &>(sa);
        s4.sin_family = AF_INET;
        s4.sin_port = htons(std::uint16_t(port));
        len = sizeof s4;
        return inet_pton(AF_INET, host.c_str(), &s4.sin_addr) == 1;
    }

    // Every signal blocked in this thread while it lives, and so in the threads it starts.
    class SignalsBlocked
    {
    public:
        SignalsBlocked()
        {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &old_);
        }
        // Puts back the saved mask rather than unblocking everything, so signals the caller had
        // blocked already stay blocked.
        ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

    private:
        sigset_t old_;
    };

    // Marks a request for /metrics, to count it once answered whole.
    char scrapeMark;

    // Descriptors this process has open; limit when they cannot be counted.
    std::size_t openDescriptors(unsigned long limit)
    {
        std::size_t n = 0;
        if (DIR * d = opendir("/proc/self/fd")) {
            while (dirent * e = readdir(d))
                if (e->d_name[0] != '.')
                    ++n;
            closedir(d);
            return n - 1;               // the directory's own
        }
        // Reached only when /proc/self/fd cannot be opened. The probe below costs one system call
        // per possible descriptor, hence the bound; with 0 returned, room() subtracts just the
        // spare ones from a limit above 65536 and still arrives at maxClients.
        if (limit > 65536)
            return 0;                   // too many to go through: room enough anyway
        for (unsigned long fd = 0; fd < limit; ++fd)
            if (::fcntl(int(fd), F_GETFD) >= 0)
                ++n;
        return n == 0 ? limit : n;
    }

    // Kept free of clients beside what the run holds: the file a reopen opens before it
    // closes the old one (one at a time), the metrics file's replacement, and the clients
    // the server may accept in one go before it hears of them.
    std::size_t const spareDescriptors = 24;

}

std::string lurkit::parseMetricsListen(std::string const & text)
{
    // The whole body is inside the try so that a BadArgument from any step leaves with the
    // option's name and the user's text in front.
    try {
        std::size_t const colon = text.rfind(':');
        std::size_t const bracket = text.rfind(']');
        // A colon separates host from port only when it comes after the last bracket. "[::1]" has
        // its last colon at 2 and its bracket at 4, so it has no host part and the whole text goes
        // to parsePort(); "9100" goes there too, with host 127.0.0.1.
        bool const hasHost = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
        std::string host = hasHost ? text.substr(0, colon) : "127.0.0.1";
        // As exporters take them: ":PORT" is every (IPv4) address, localhost the loopback.
        if (hasHost && (host.empty() || host == "localhost"))
            host = host.empty() ? "0.0.0.0" : "127.0.0.1";
        unsigned const port = parsePort(hasHost ? text.substr(colon + 1) : text);
        std::string const address = host + ":" + std::to_string(port);
        sockaddr_storage sa;
        socklen_t len;
        if (!socketAddress(address, sa, len))
            throw BadArgument("'" + host + "' is not an IPv4 address nor a bracketed IPv6 one");
        char buf[INET6_ADDRSTRLEN];
        if (sa.ss_family == AF_INET6) {
            in6_addr const & a = reinterpret_cast<sockaddr_in6 &>(sa).sin6_addr;
            // Printing the parsed address back gives one spelling for equal addresses:
            // "[0:0:0:0:0:0:0:1]:9100" is returned as "[::1]:9100".
            std::string const text6 = inet_ntop(AF_INET6, &a, buf, sizeof buf);
            // A server listens on an address of this host: one of a group, or of a link
            // without its interface, cannot be that.
            if (IN6_IS_ADDR_MULTICAST(&a))
                throw BadArgument(text6 + " is a multicast address");
            if (IN6_IS_ADDR_LINKLOCAL(&a))
                throw BadArgument(text6 + " is a link-local address");
            return "[" + text6 + "]:" + std::to_string(port);
        }
        in_addr const & a = reinterpret_cast<sockaddr_in &>(sa).sin_addr;
        std::string const text4 = inet_ntop(AF_INET, &a, buf, sizeof buf);
        // s_addr is in network order and the macro tests the top bits in host order, so without
        // ntohl the wrong octet would be tested on a little-endian machine.
        if (IN_MULTICAST(ntohl(a.s_addr)))
            throw BadArgument(text4 + " is a multicast address");
        return text4 + ":" + std::to_string(port);
    } catch (BadArgument const & e) {
        throw BadArgument("--metrics-listen '" + text + "': " + e.what());
    }
}

// libmicrohttpd's callbacks, on its thread.
struct lurkit::MetricsServer::Callbacks
{
    // Called by a C library, so no exception may leave it. The client is marked as answering
    // before the response is made, which keeps admit() and cutLate() from cutting it until
    // completed() clears the mark. A connection without an entry in the list is served all the
    // same.
    static MHD_Result answer(void * cls, MHD_Connection * conn, char const * url, char const * method,
                             char const *, char const *, std::size_t *, void ** request)
    {
        try {
            auto & self = *static_cast<MetricsServer *>(cls);
            if (Client * c = client(conn)) {
                std::lock_guard<std::mutex> lock(self.clientsMutex_);
                c->answering = true;
            }
            return respond(self, conn, url, method, request);
        } catch (...) {
            return MHD_NO;              // out of memory: this connection is dropped
        }
    }

    static MHD_Result respond(MetricsServer & self, MHD_Connection * conn, char const * url,
                              char const * method, void ** request)
    {
        bool const get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
        bool const head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        unsigned status = MHD_HTTP_OK;
        MHD_Response * response;
        // The path is judged before the method: POST to /other is 404, POST to /metrics is 405
        // with an Allow header.
        if (std::strcmp(url, "/metrics") != 0 || (!get && !head)) {
            status = std::strcmp(url, "/metrics") != 0 ? MHD_HTTP_NOT_FOUND : MHD_HTTP_METHOD_NOT_ALLOWED;
            char const * const body = status == MHD_HTTP_NOT_FOUND
                                      ? "Not found: the metrics are at /metrics\n" : "Only GET and HEAD\n";
            // The bodies are string literals, so the library may point at them without copying or
            // freeing.
            response = MHD_create_response_from_buffer(std::strlen(body), const_cast<char *>(body),
                                                       MHD_RESPMEM_PERSISTENT);
            if (response && status == MHD_HTTP_METHOD_NOT_ALLOWED)
                MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        } else {
            std::shared_ptr<MetricsSnapshot const> counts;
            {
                // The lock covers only the copy of a pointer. Writing the text under it would make
                // publish(), and so the loop, wait for metricsText().
                std::lock_guard<std::mutex> lock(self.mutex_);
                counts = self.counts_;
            }
            // One thread answers every request: the text written last is its own.
            if (counts != self.written_ || !self.text_) {
                // Written once per snapshot, however many scrapes ask for it. Comparing pointers
                // is enough because written_ keeps its snapshot alive, so a later one cannot turn
                // up at the same address. Before the first publish() both pointers are null and
                // the missing text_ brings us here, to an empty page.
                self.text_ = std::make_shared<std::string const>(counts ? metricsText(self.run_, *counts) : "");
                self.written_ = counts;
            }
            // The response keeps the text it sends, however soon the next one comes.
            auto * const held = new std::shared_ptr<std::string const>(self.text_);
            // The library calls the lambda when it is done with the body, which may be long after
            // text_ has been replaced if the client reads slowly. When no response is made the
            // lambda is not run, hence the delete below.
            response = MHD_create_response_from_buffer_with_free_callback_cls(
                (*held)->size(), const_cast<char *>((*held)->data()),
                [](void * p) { delete static_cast<std::shared_ptr<std::string const> *>(p); }, held);
            if (!response)
                delete held;
            *request = &scrapeMark;
        }
        if (!response)
            return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                status == MHD_HTTP_OK ? "text/plain; version=0.0.4; charset=utf-8"
                                                      : "text/plain; charset=utf-8");
        MHD_Result const queued = MHD_queue_response(conn, status, response);
        // Drops this function's reference only; a queued response holds its own until it is sent.
        MHD_destroy_response(response);
        return queued;
    }

    static void completed(void * cls, MHD_Connection * conn, void ** request, MHD_RequestTerminationCode toe)
    {
        auto & self = *static_cast<MetricsServer *>(cls);
        // The mark's address tells a metrics page from a 404 or 405, which leave the request
        // pointer alone. A page broken off by the client, a timeout or stop() ends with another
        // code and is not counted.
        if (*request == &scrapeMark && toe == MHD_REQUEST_TERMINATED_COMPLETED_OK)
            ++self.scrapes_;
        if (Client * c = client(conn)) {
            std::lock_guard<std::mutex> lock(self.clientsMutex_);
            c->answering = false;
            // A kept-alive connection gets the full header deadline again, counted from the end of
            // this answer.
            c->since = Clock::now();
        }
    }

    // Gives the entry that connection() stored as the socket's context, or null when admit() ran
    // out of memory.
    static Client * client(MHD_Connection * conn)
    {
        MHD_ConnectionInfo const * info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Client *>(info->socket_context) : nullptr;
    }

    static void connection(void * cls, MHD_Connection * conn, void ** context,
                           MHD_ConnectionNotificationCode toe)
    {
        auto & self = *static_cast<MetricsServer *>(cls);
        if (toe == MHD_CONNECTION_NOTIFY_CLOSED) {
            // After this the entry is gone, so the context is cleared as well. A null context
            // matches no entry and removes nothing.
            self.forget(static_cast<Client *>(*context));
            *context = nullptr;
            return;
        }
        MHD_ConnectionInfo const * info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD);
        try {
            *context = info ? self.admit(info->connect_fd) : nullptr;
        } catch (...) {
            *context = nullptr;         // out of memory: served, without a place in the list
        }
    }

    // Only while it starts: later it tells of single connections, which are the clients'.
    static void logged(void * cls, char const * format, va_list args)
    {
        auto & self = *static_cast<MetricsServer *>(cls);
        char line[512];
        std::vsnprintf(line, sizeof line, format, args);
        std::string message = line;
        while (!message.empty() && (message.back() == '\n' || message.back() == '.'))
            message.pop_back();
        // Also covers the reading of daemon_, which start() sets under the same mutex. The first
        // message is kept; later ones do not replace it.
        std::lock_guard<std::mutex> lock(self.mutex_);
        if (!self.daemon_ && self.starting_.empty())
            self.starting_ = message;
    }
};

lurkit::MetricsServer::MetricsServer(std::string address, MetricsRun run)
    : address_(std::move(address)), run_(std::move(run))
{}

lurkit::MetricsServer::~MetricsServer()
{
    stop();
}

void lurkit::MetricsServer::start()
{
    sockaddr_storage sa;
    socklen_t len;
    if (!socketAddress(address_, sa, len))
        throw vorn::SystemException(address_.c_str(), EINVAL);
    vorn::FileBody sock(::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock.valid())
        throw vorn::SystemException(address_.c_str(), errno);
    int const on = 1;
    // A restarted monitor may bind while the last one's connections linger.
    ::setsockopt(sock.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps an IPv6 socket to IPv6: "[::]:9100" then leaves IPv4's port 9100 to others, whatever
    // the system's default is.
    if (sa.ss_family == AF_INET6)
        ::setsockopt(sock.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(sock.fd(), reinterpret_cast<sockaddr *>(&sa), len) != 0 || ::listen(sock.fd(), 16) != 0)
        throw vorn::SystemException(address_.c_str(), errno);
    // With port 0 the system picks one at bind, and only the socket can tell which.
    sockaddr_storage bound;
    socklen_t boundLen = sizeof bound;
    if (::getsockname(sock.fd(), reinterpret_cast<sockaddr *>(&bound), &boundLen) != 0)
        throw vorn::SystemException(address_.c_str(), errno);
    // A fileLimit_ of 0 stands for unlimited or unknown, and room() then allows maxClients. It is
    // set before the daemon starts because the server thread reads it without a lock.
    rlimit files;
    fileLimit_ = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                 ? (unsigned long)files.rlim_cur : 0;
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(bound).sin6_port
                                              : reinterpret_cast<sockaddr_in &>(bound).sin_port);
    MHD_Daemon * daemon;
    {
        // A new thread inherits its creator's mask, so the signals must be blocked around the call
        // that creates it; the scope ends right after, giving this thread its own mask back.
        SignalsBlocked blocked;
        daemon = MHD_start_daemon(
            MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ITC | MHD_USE_ERROR_LOG, 0,
            nullptr, nullptr, &Callbacks::answer, this,
            MHD_OPTION_EXTERNAL_LOGGER, &Callbacks::logged, this,
            MHD_OPTION_LISTEN_SOCKET, sock.fd(),
            MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, this,
            MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connection, this,
            MHD_OPTION_CONNECTION_TIMEOUT, 10u,
            // Above ours: the client over it comes in, and makes room by cutting another.
            MHD_OPTION_CONNECTION_LIMIT, maxClients + 16,
            MHD_OPTION_END);
    }
    // Taken only after the library call has returned: logged() locks the same mutex and may run
    // during that call, on this very thread.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!daemon)
        throw std::runtime_error(address_ + ": "
                                 + (starting_.empty() ? "the HTTP server did not start" : starting_));
    daemon_ = daemon;
    sock.fd(-1);                        // the server's now: it closes it when it stops
}

unsigned lurkit::MetricsServer::port() const
{
    return port_;
}

void lurkit::MetricsServer::publish(MetricsSnapshot counts)
{
    // The snapshot is built before the lock and swapped in under it. The old one ends up in next
    // and is released when the function returns, with neither mutex held.
    auto next = std::make_shared<MetricsSnapshot const>(std::move(counts));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counts_.swap(next);
    }
    // Cutting here too bounds a slow client's stay even when no other client ever connects.
    std::lock_guard<std::mutex> lock(clientsMutex_);
    cutLate(Clock::now());
}

lurkit::MetricsServer::Client * lurkit::MetricsServer::admit(int fd)
{
    Clock::time_point const now = Clock::now();
    std::lock_guard<std::mutex> lock(clientsMutex_);
    // A list, so that the pointer handed to the library as the socket's context stays valid while
    // other entries come and go.
    clients_.push_back(Client{ fd, now });
    Client * const mine = &clients_.back();
    cutLate(now);
    std::size_t live = 0;
    for (Client const & c : clients_)
        live += !c.cut;
    // Clients already cut do not count as live, yet they are in the size given to room(), since
    // their descriptors stay open until the server closes them. With 64 idle clients and room for
    // 64, a 65th makes live 65, and one round cuts the one with the earliest since.
    for (std::size_t const most = room(clients_.size()); live > most; --live) {
        // The one waiting longest for a request; the new one last of all.
        Client * oldest = nullptr;
        for (Client & c : clients_)
            if (!c.cut && !c.answering && (!oldest || c.since < oldest->since))
                oldest = &c;
        cut(oldest ? *oldest : *mine);
        // The new client has the latest since, so it is chosen only when the others are being
        // answered or already cut; nobody is left to cut after it.
        if (mine->cut)
            break;
    }
    return mine;
}

void lurkit::MetricsServer::forget(Client * c)
{
    std::lock_guard<std::mutex> lock(clientsMutex_);
    clients_.remove_if([c](Client const & k) { return &k == c; });
}

void lurkit::MetricsServer::cutLate(Clock::time_point now)
{
    // Times are compared on the steady clock, so setting the system's time cuts nobody. An entry
    // with since at 0 s survives a pass at 9.9 s and is cut by one at 10 s.
    for (Client & c : clients_)
        if (!c.cut && !c.answering && now - c.since >= std::chrono::seconds(headerDeadlineSeconds))
            cut(c);
}

void lurkit::MetricsServer::cut(Client & c)
{
    // The server sees the end of the stream and closes the connection itself.
    ::shutdown(c.fd, SHUT_RDWR);
    // Keeps the entry from being chosen again; it stays in the list until forget() removes it.
    c.cut = true;
}

// Takes the clients out of the open descriptors to find what the run itself holds. With a limit of
// 100, 30 open and 10 of them clients, own is 20, kept is 44 and 56 clients fit. Both subtractions
// are guarded because the types are unsigned: a limit not above kept gives 0, and then even the
// new client is cut.
std::size_t lurkit::MetricsServer::room(std::size_t clients) const
{
    if (fileLimit_ == 0)
        return maxClients;
    std::size_t const open = openDescriptors(fileLimit_);
    std::size_t const own = open > clients ? open - clients : 0;
    std::size_t const kept = own + spareDescriptors;
    return std::min<std::size_t>(maxClients, fileLimit_ > kept ? fileLimit_ - kept : 0);
}

void lurkit::MetricsServer::stop()
{
    // Returns once the server thread has ended, so no callback touches this object afterwards.
    // Neither mutex may be held here, as the callbacks run meanwhile take them. The null makes the
    // destructor's call harmless after an explicit stop().
    if (daemon_)
        MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

std::string const & lurkit::MetricsServer::address() const
{
    return address_;
}

std::uint64_t lurkit::MetricsServer::scrapes() const
{
    return scrapes_;
}
