#ifndef LURKIT_REPORT_ALERTS_HPP
#define LURKIT_REPORT_ALERTS_HPP

// One group's alerts (--alerts): a line when the group goes silent, when datagrams come
// again, when it has a sender beside its first, and, at most once a second, how many
// sequence numbers went missing since the last such line. Every line begins
// "lurkit: GROUP:PORT: " and ends with a newline.
//
// Times are the monitor's monotonic clock. The group is silent once no datagram has come
// for the silence time, since the last one or since the start; tick() finds it, so it
// should come every period(silence). The missing count is the group's net total: numbers
// that a late datagram takes back before a line are not told.

#include "Examples/Lurkit/receive/Sink.hpp"

#include "Utils/MicroTime.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace lurkit {

    class Alerts
    {
    public:
        using Emit = std::function<void(std::string const &)>;

        // label: the group's; silence: seconds; emit takes each line.
        Alerts(std::string label, double silence, Emit emit, vorn::MicroTime start);

        void datagrams(vorn::MicroTime now);    ///< one or more arrived now: once a batch will do
        void newSender(Sender const & sender);  ///< a sender the group had not seen
        void tick(vorn::MicroTime now, std::uint64_t missing);  ///< the timer; missing: the total so far

        static vorn::MicroTime period(double silence);  ///< between ticks: a quarter of it, 0.25 s at most

    private:
        void emit(std::string const & what);

        std::string label_;
        vorn::MicroTime silence_;
        Emit emit_;
        vorn::MicroTime last_;          // the last datagram, or the start
        bool any_ = false;              // a datagram has come
        bool silent_ = false;
        std::uint64_t told_ = 0;        // missing as the last line had it
        vorn::MicroTime toldAt_ = 0;
        bool toldOnce_ = false;
    };

    std::string secondsText(vorn::MicroTime t); ///< "12.34 s", "10 s", "0.05 s": to 0.01 s

}

#endif
