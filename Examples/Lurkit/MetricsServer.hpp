#ifndef LURKIT_METRICSSERVER_HPP
#define LURKIT_METRICSSERVER_HPP

// The metrics over HTTP (--metrics-listen), for Prometheus to scrape: GET /metrics is
// answered, by libmicrohttpd's thread, with the exposition of the counts the monitor
// published last. The monitor's loop only publishes a copy of the counts now and then
// (every metricsRefreshMs); the server thread takes it under a mutex and writes the text
// itself, so nothing of the loop waits for a client or writes text for it, and nothing
// is done per datagram.
//
// The socket is bound here, so that a failure names the address and the system's error.
// After that nothing the server meets concerns the run: a client that goes away or asks
// for something else is the client's affair (answered 404, 405, 431, or dropped), and
// the server thread never holds the loop. It blocks every signal: they go to the loop's
// signalfd, never to it.
//
// Clients cannot hold the server, nor the run's descriptors. A request's headers must be
// in within headerDeadlineSeconds of the connection (or of its last answer), however
// slowly they drip; a client past that is cut, when the next one comes and at every
// publish(). At most maxClients are served at once, fewer where the descriptor limit
// leaves less room beside what the run holds itself (counted as each client comes): a
// new client over that cuts the one waiting longest for a request, idle or slow, rather
// than be turned away; only while every one is being answered is the new one cut.

#include "Examples/Lurkit/Metrics.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

struct MHD_Daemon;

namespace lurkit {

    inline constexpr unsigned long metricsRefreshMs = 1000;    ///< how often the loop publishes
    inline constexpr unsigned headerDeadlineSeconds = 10;      ///< for a request's headers, whole

    // --metrics-listen's [ADDRESS:]PORT as "ADDRESS:PORT" ("[ADDRESS]:PORT" for IPv6), the
    // address 127.0.0.1 unless given; "localhost:PORT" is 127.0.0.1, ":PORT" 0.0.0.0.
    // Throws BadArgument saying why not.
    std::string parseMetricsListen(std::string const & text);

    class MetricsServer
    {
    public:
        // address: "ADDRESS:PORT" as parseMetricsListen gives it, port 0 for one the
        // system picks; run: what the exposition carries. Nothing happens at construction.
        MetricsServer(std::string address, MetricsRun run);
        ~MetricsServer();               ///< stop()

        // Binds and serves, an empty page until the first publish(): SystemException
        // naming the address when it cannot bind.
        void start();
        unsigned port() const;          ///< the port bound, once started
        void publish(MetricsSnapshot counts);  ///< what scrapes tell from now on
        void stop();                    ///< serves no more; the scrape being answered is cut

        std::string const & address() const;
        std::uint64_t scrapes() const;  ///< answered whole so far

        static constexpr unsigned maxClients = 64;  ///< served at once, at most

    private:
        struct Callbacks;
        friend struct Callbacks;

        using Clock = std::chrono::steady_clock;
        struct Client
        {
            int fd;
            Clock::time_point since;    // waiting for a request since
            bool answering = false;     // a request is in, its answer not yet done
            bool cut = false;           // shut down: the server closes it soon
        };

        Client * admit(int fd);         // a new client, room made for it; on the server thread
        void forget(Client * c);        // closed; on the server thread
        void cutLate(Clock::time_point now);    // under clientsMutex_
        void cut(Client & c);           // under clientsMutex_
        std::size_t room(std::size_t clients) const;  // how many clients the descriptors allow

        std::string address_;
        MetricsRun const run_;
        MHD_Daemon * daemon_ = nullptr;
        unsigned port_ = 0;

        mutable std::mutex mutex_;      // guards counts_ and starting_ against the server thread
        std::shared_ptr<MetricsSnapshot const> counts_;
        std::string starting_;          // what the library said while it started
        std::atomic<std::uint64_t> scrapes_{ 0 };

        // The server thread's own: the text of the counts it wrote it for.
        std::shared_ptr<MetricsSnapshot const> written_;
        std::shared_ptr<std::string const> text_;

        // Every client connected, until the server closes it. The server thread adds and
        // removes them; publish() cuts the late ones too, which is safe under the mutex:
        // the server tells a connection closed before it closes its socket.
        std::mutex clientsMutex_;
        std::list<Client> clients_;
        unsigned long fileLimit_ = 0;   // the descriptor limit at start()
    };

}

#endif
