#ifndef LURKIT_REPORT_METRICSSERVER_HPP
#define LURKIT_REPORT_METRICSSERVER_HPP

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

#include "Examples/Lurkit/report/Metrics.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct MHD_Daemon;

namespace lurkit {

    inline constexpr unsigned long metricsRefreshMs = 1000;    ///< how often the loop publishes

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

    private:
        struct Callbacks;
        friend struct Callbacks;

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
    };

}

#endif
