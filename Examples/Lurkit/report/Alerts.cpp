/*
 * Turns one group's batches, senders and timer ticks into alert lines, handed to the emit callback
 * with the group's label in front. A tick reports a silence once, and the next batch ends it and
 * lets a later one be reported. Missing datagrams are told as the increase since the last such
 * alert.
 */
#include "Examples/Lurkit/report/Alerts.hpp"

#include "Examples/Lurkit/receive/Senders.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

lurkit::Alerts::Alerts(std::string label, double silence, Emit emit, vorn::MicroTime start)
    : label_(std::move(label)), silence_(vorn::MicroTime(std::llround(silence * 1e6))),
      emit_(std::move(emit)), last_(start)
{}

void lurkit::Alerts::emit(std::string const & what)
{
    emit_("lurkit: " + label_ + ": " + what + "\n");
}

void lurkit::Alerts::datagrams(vorn::MicroTime now)
{
    if (silent_) {
        std::string const quiet = secondsText(now > last_ ? now - last_ : 0);
        emit(any_ ? "datagrams again after " + quiet : "first datagram after " + quiet);
        silent_ = false;
    }
    any_ = true;
    last_ = now;
}

// Index 0 raises no alert.
void lurkit::Alerts::newSender(Sender const & sender)
{
    if (sender.index >= otherSender)
        emit("more than " + std::to_string(maxSenders) + " senders, the later ones counted as other");
    else if (sender.index > 0)
        emit("new sender " + sender.label);
}

void lurkit::Alerts::tick(vorn::MicroTime now, std::uint64_t missing)
{
    vorn::MicroTime const quiet = now > last_ ? now - last_ : 0;
    if (!silent_ && quiet >= silence_) {
        emit("silent, no datagram for " + secondsText(quiet));
        silent_ = true;
    }
    // The first loss is told at once, later ones at least a second apart: with 3 told and 10 now
    // missing, it says 7 missing, 10 in all.
    if (missing > told_ && (!toldOnce_ || now - toldAt_ >= 1000000)) {
        std::uint64_t const n = missing - told_;
        emit(std::to_string(n) + (n == 1 ? " datagram" : " datagrams") + " missing, "
             + std::to_string(missing) + " in all");
        told_ = missing;
        toldAt_ = now;
        toldOnce_ = true;
    }
}

vorn::MicroTime lurkit::Alerts::period(double silence)
{
    vorn::MicroTime const quarter = vorn::MicroTime(std::llround(silence * 1e6 / 4));
    // Silences of a second or more give 250000.
    return std::clamp<vorn::MicroTime>(quarter, 2500, 250000);
}

std::string lurkit::secondsText(vorn::MicroTime t)
{
    char text[32];
    // Rounds to hundredths: 1234567 gives "1.23 s", 2500000 "2.5 s".
    std::snprintf(text, sizeof text, "%.2f", double((t + 5000) / 10000) / 100);
    std::string s = text;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s + " s";
}
