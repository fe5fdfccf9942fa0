#ifndef LURKIT_REPORT_STDERRQUEUE_HPP
#define LURKIT_REPORT_STDERRQUEUE_HPP

// Standard error for what the monitor tells while it runs (reports, status, alerts), so
// that a reader who stops reading (a full pipe, a terminal stopped with Ctrl-S) never
// stops the loop: the text goes to a thread of its own, which may block in write(2)
// instead. Beyond a bound of unwritten text, whole showings are dropped, counted, and
// said once the reader catches up. The thread starts with the first text, so a run that
// tells nothing has none.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

namespace lurkit {

    class StderrQueue
    {
    public:
        explicit StderrQueue(int fd = 2, std::size_t bound = 1 << 20);
        ~StderrQueue();                     ///< finish() with a short patience
        StderrQueue(StderrQueue const &) = delete;
        StderrQueue & operator=(StderrQueue const &) = delete;

        std::ostream & stream();        ///< what is written is handed over at each flush
        void say(std::string text);     ///< hands text over; never waits

        // Waits until everything is written or patience is over (a reader that never
        // reads), then lets the thread go.
        void finish(std::chrono::milliseconds patience);

        std::uint64_t lost() const;     ///< showings dropped so far

    private:
        class Buffer : public std::streambuf
        {
        public:
            explicit Buffer(StderrQueue & console);

        private:
            int_type overflow(int_type c) override;
            std::streamsize xsputn(char const * s, std::streamsize n) override;
            int sync() override;

            StderrQueue & console_;
            std::string pending_;
        };

        // What the thread shares with the console; kept by the thread too, so that a
        // thread let go while blocked outlives the console safely.
        struct Shared
        {
            int fd;
            std::size_t bound;
            std::mutex mutex;
            std::condition_variable wake;
            std::condition_variable written;
            std::deque<std::string> queue;
            std::size_t queued = 0;     // bytes in queue
            std::uint64_t lost = 0;
            std::uint64_t untold = 0;   // lost, not yet said
            bool busy = false;          // the thread is writing
            bool stop = false;
            bool started = false;
        };

        static void run(std::shared_ptr<Shared> shared);

        std::shared_ptr<Shared> shared_;
        Buffer buffer_;
        std::ostream stream_;
    };

}

#endif
