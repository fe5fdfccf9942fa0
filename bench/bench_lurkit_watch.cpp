// What the monitor's counters cost per datagram once senders, sequence numbers and arrival
// times are kept, against the counting it did before them (datagrams, bytes, the drop
// count) in the same run: the sender found again by its address, the sequence number read
// and tracked, the inter-arrival time put in its bucket. The senders' cases are one sender,
// and 64 taking turns, so that every lookup walks the table; the sequence cases are numbers
// in order, and with a loss and a swap every hundred.

#include "Examples/Lurkit/receive/Senders.hpp"
#include "Examples/Lurkit/receive/Sequence.hpp"
#include "Examples/Lurkit/receive/Stats.hpp"

#include <benchmark/benchmark.h>

#include "bench/FastestReporter.hpp"

#include <arpa/inet.h>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace {

    lurkit::GroupConfig group()
    {
        lurkit::GroupConfig g;
        g.group = "233.251.240.1";
        g.port = 22344;
        return g;
    }

    lurkit::SeqField seq()
    {
        lurkit::SeqField f;
        f.on = true;
        f.offset = 14;
        f.width = 4;
        return f;
    }

    std::vector<sockaddr_in> senders(unsigned n)
    {
        std::vector<sockaddr_in> s(n);
        for (unsigned i = 0; i < n; ++i) {
            s[i].sin_family = AF_INET;
            s[i].sin_port = htons(std::uint16_t(5000 + i));
            s[i].sin_addr.s_addr = htonl(0x0a000001);
        }
        return s;
    }

    // Frame i of a sender: its number at byte 14, big-endian; with disorder, every hundredth
    // is lost and the one after it swapped with its successor.
    std::uint32_t number(std::uint64_t i, bool disorder)
    {
        if (!disorder)
            return std::uint32_t(i);
        std::uint64_t const k = i % 100;
        std::uint64_t const n = i + i / 100;        // one lost each hundred
        return std::uint32_t(k == 1 ? n + 1 : k == 2 ? n - 1 : n);
    }

    void put(std::string & frame, std::uint32_t n)
    {
        for (int b = 0; b < 4; ++b)
            frame[std::size_t(14 + b)] = char(n >> (24 - 8 * b));
    }

    void BM_CountsAlone(benchmark::State & state)
    {
        lurkit::GroupStats stats(group());
        std::string const frame(60, 'x');
        for (auto _ : state) {
            lurkit::Datagram d;
            d.bytes = frame;
            stats.datagram(d);
            benchmark::DoNotOptimize(stats.carried(0));
        }
    }

    // range(0): senders taking turns; range(1): 0 no --seq, 1 in order, 2 with disorder.
    void BM_Watched(benchmark::State & state)
    {
        unsigned const n = unsigned(state.range(0));
        long const mode = state.range(1);
        std::vector<sockaddr_in> const from = senders(n);
        lurkit::SenderTable table;
        lurkit::GroupStats stats(group(), mode > 0 ? seq() : lurkit::SeqField());
        std::string frame(60, 'x');
        timespec t = { 1798606403, 0 };
        std::uint64_t i = 0;
        for (auto _ : state) {
            sockaddr_in const & a = from[i % n];
            if (mode > 0)
                put(frame, number(i / n, mode == 2));
            lurkit::Datagram d;
            d.bytes = frame;
            d.arrival = t;
            d.dropsBefore = stats.carried(0);
            d.sender = &table.lookup(reinterpret_cast<sockaddr const *>(&a), sizeof a);
            d.severalSenders = table.several();
            d.gap = stats.sequence(d.bytes, d.sender);
            stats.datagram(d);
            benchmark::DoNotOptimize(d.gap);
            t.tv_nsec = (t.tv_nsec + 7919) % 1000000000;
            ++i;
        }
        state.counters["missing"] = double(stats.counts().seq.missing);
    }

    void BM_SeqTracker(benchmark::State & state)
    {
        bool const disorder = state.range(0) != 0;
        lurkit::SeqTracker tracker(4);
        lurkit::SeqCounts counts;
        std::uint64_t i = 0;
        for (auto _ : state)
            benchmark::DoNotOptimize(tracker.take(number(i++, disorder), counts));
    }

    BENCHMARK(BM_CountsAlone);
    BENCHMARK(BM_Watched)->Args({ 1, 0 })->Args({ 1, 1 })->Args({ 1, 2 })
                         ->Args({ 64, 0 })->Args({ 64, 1 })->Args({ 64, 2 });
    BENCHMARK(BM_SeqTracker)->Arg(0)->Arg(1);


}

int main(int argc, char ** argv)
{
    benchmark::Initialize(&argc, argv);
    vorn::bench::FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const base = reporter.ns["BM_CountsAlone"];
    std::printf("\nper datagram, against the counting alone (%.1f ns):\n%-34s %10s %8s\n", base,
                "case", "ns", "ratio");
    for (auto const & [name, ns] : reporter.ns)
        if (name != "BM_CountsAlone" && base > 0)
            std::printf("%-34s %10.1f %8.2f\n", name.c_str(), ns, ns / base);
    benchmark::Shutdown();
}
