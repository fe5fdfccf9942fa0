// Packet chain cost per received frame, as the monitor pays it: create over the bytes,
// then dump every layer into a string stream; and the monitor's whole record (the dump,
// the hex dump of the payload, the two empty lines) written into a 64 KiB stream buffer
// that is emptied when full, as a file stream's is. Each baseline writes the identical
// finished text into the same kind of stream, so the ratio is what the chain and its
// formatting add on top of moving the characters. Heap allocations are counted by a
// replaced global operator new.
//
// Frames cut short are timed the same way against the smallest whole frame: a runt
// shorter than the Ethernet header, and a frame that ends inside its 802.1q tag; and
// beside them the test alone of whether a frame is cut short.
//
// A last run builds the deepest frame a datagram can hold (stacked 802.1q tags) and
// prints its allocations and peak heap per frame byte: the chain must stay linear.

#include "Examples/Lurkit/receive/FrameSummary.hpp"
#include "Examples/Lurkit/records/TextRecord.hpp"
#include "Packets/EthernetPacket.hpp"

#include <benchmark/benchmark.h>

#include "bench/FastestReporter.hpp"
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

    std::size_t allocations = 0;
    // Byte counts cost a malloc_usable_size per call: kept only for the deep frame.
    bool countBytes = false;
    long liveBytes = 0;
    long peakBytes = 0;

    void * allocate(std::size_t n)
    {
        void * p (std::malloc(n ? n : 1));
        if (!p)
            throw std::bad_alloc();
        ++allocations;
        if (countBytes) {
            liveBytes += long(malloc_usable_size(p));
            if (liveBytes > peakBytes)
                peakBytes = liveBytes;
        }
        return p;
    }

    void deallocate(void * p)
    {
        if (countBytes && p)
            liveBytes -= long(malloc_usable_size(p));
        std::free(p);
    }

}

void * operator new(std::size_t n) { return allocate(n); }
void * operator new[](std::size_t n) { return allocate(n); }
void operator delete(void * p) noexcept { deallocate(p); }
void operator delete[](void * p) noexcept { deallocate(p); }
void operator delete(void * p, std::size_t) noexcept { deallocate(p); }
void operator delete[](void * p, std::size_t) noexcept { deallocate(p); }

namespace {

    // Ethernet header to a multicast MAC, `tags` 802.1q tags, then an IPv4 ethertype
    // and a payload filling the frame up to `size` bytes.
    std::string frame(std::size_t size, unsigned tags)
    {
        std::string f ("\x01\x00\x5e\x00\x00\x01\x00\x1b\x21\x3a\x4c\x05", 12);
        for (unsigned t = 0; t < tags; ++t)
            f += std::string("\x81\x00\x60\x64", vorn::EthVLanPacket::bytes());
        f += std::string("\x08\x00", 2);
        for (std::size_t i = 0; f.size() < size; ++i)
            f += char(i);
        return f;
    }

    std::string dumpText(std::string const & f)
    {
        std::ostringstream os;
        vorn::Packet::create<vorn::EthernetPacket>(f.begin(), f.end())->dump(os);
        return os.str();
    }

    // A file stream's buffer without the file: 64 KiB, emptied when full.
    class Sink : public std::streambuf
    {
    public:
        Sink() : area_(65536) { setp(area_.data(), area_.data() + area_.size()); }

    private:
        int overflow(int c) override
        {
            setp(area_.data(), area_.data() + area_.size());
            if (c != traits_type::eof())
                sputc(traits_type::to_char_type(c));
            return traits_type::not_eof(c);
        }

        std::vector<char> area_;
    };

    std::string recordText(std::string const & f)
    {
        std::ostringstream os;
        lurkit::writeRecord(f, os);
        return os.str();
    }

    struct Load { char const * name; std::size_t size; unsigned tags; };
    Load const loads[] = {
        { "60 B untagged", 60, 0 },
        { "64 B tagged", 64, 1 },
        { "1014 B untagged", 1014, 0 },
    };

    void setCounters(benchmark::State & state, std::size_t allocs)
    {
        state.counters["allocs/frame"] =
            benchmark::Counter(double(allocations - allocs) / double(state.iterations()));
    }

    // The stream lives across iterations and is rewound, as the monitor's file stream
    // lives across datagrams.
    void BM_CreateDump(benchmark::State & state)
    {
        Load const & l (loads[state.range(0)]);
        std::string const f (frame(l.size, l.tags));
        std::ostringstream os;
        std::size_t allocs (allocations);
        for (auto _ : state) {
            os.seekp(0);
            vorn::Packet::create<vorn::EthernetPacket>(f.begin(), f.end())->dump(os);
            benchmark::ClobberMemory();
        }
        setCounters(state, allocs);
        state.SetLabel(l.name);
    }

    // The chain alone, every layer built, nothing written: what the dump adds is the rest.
    void BM_CreateLast(benchmark::State & state)
    {
        Load const & l (loads[state.range(0)]);
        std::string const f (frame(l.size, l.tags));
        std::size_t allocs (allocations);
        for (auto _ : state)
            benchmark::DoNotOptimize(
                vorn::Packet::create<vorn::EthernetPacket>(f.begin(), f.end())->last().get());
        setCounters(state, allocs);
        state.SetLabel(l.name);
    }

    void BM_WriteText(benchmark::State & state)
    {
        Load const & l (loads[state.range(0)]);
        std::string const text (dumpText(frame(l.size, l.tags)));
        std::ostringstream os;
        std::size_t allocs (allocations);
        for (auto _ : state) {
            os.seekp(0);
            os << text;
            benchmark::ClobberMemory();
        }
        setCounters(state, allocs);
        state.SetLabel(l.name);
    }

    // The same pair with a new stream per frame, for callers that format each record
    // into a string of its own.
    void BM_CreateDumpFresh(benchmark::State & state)
    {
        Load const & l (loads[state.range(0)]);
        std::string const f (frame(l.size, l.tags));
        std::size_t allocs (allocations);
        for (auto _ : state) {
            std::ostringstream os;
            vorn::Packet::create<vorn::EthernetPacket>(f.begin(), f.end())->dump(os);
            benchmark::DoNotOptimize(os);
        }
        setCounters(state, allocs);
        state.SetLabel(l.name);
    }

    void BM_WriteTextFresh(benchmark::State & state)
    {
        Load const & l (loads[state.range(0)]);
        std::string const text (dumpText(frame(l.size, l.tags)));
        std::size_t allocs (allocations);
        for (auto _ : state) {
            std::ostringstream os;
            os << text;
            benchmark::DoNotOptimize(os);
        }
        setCounters(state, allocs);
        state.SetLabel(l.name);
    }

    // The whole record, into a stream over a file-sized buffer.
    void BM_Record(benchmark::State & state)
    {
        Load const & l (loads[state.range(0)]);
        std::string const f (frame(l.size, l.tags));
        Sink sink;
        std::ostream os (&sink);
        std::size_t allocs (allocations);
        for (auto _ : state) {
            lurkit::writeRecord(f, os);
            benchmark::ClobberMemory();
        }
        setCounters(state, allocs);
        state.SetLabel(l.name);
    }

    void BM_RecordText(benchmark::State & state)
    {
        Load const & l (loads[state.range(0)]);
        std::string const text (recordText(frame(l.size, l.tags)));
        Sink sink;
        std::ostream os (&sink);
        std::size_t allocs (allocations);
        for (auto _ : state) {
            os.write(text.data(), std::streamsize(text.size()));
            benchmark::ClobberMemory();
        }
        setCounters(state, allocs);
        state.SetLabel(l.name);
    }

    // The whole frame first: the others are measured against it.
    struct Cut { char const * name; std::string frame; };
    Cut const cuts[] = {
        { "60 B whole", frame(60, 0) },
        { "13 B runt", frame(60, 0).substr(0, 13) },
        { "16 B cut tag", frame(60, 1).substr(0, 16) },
    };

    void BM_RecordCut(benchmark::State & state)
    {
        Cut const & c (cuts[state.range(0)]);
        Sink sink;
        std::ostream os (&sink);
        std::size_t allocs (allocations);
        for (auto _ : state) {
            lurkit::writeRecord(c.frame, os);
            benchmark::ClobberMemory();
        }
        setCounters(state, allocs);
        state.SetLabel(c.name);
    }

    // What a run that writes no records pays to count the frames cut short.
    void BM_FrameCutShort(benchmark::State & state)
    {
        Cut const & c (cuts[state.range(0)]);
        std::size_t allocs (allocations);
        for (auto _ : state)
            benchmark::DoNotOptimize(lurkit::frameCutShort(c.frame));
        setCounters(state, allocs);
        state.SetLabel(c.name);
    }

    BENCHMARK(BM_Record)->DenseRange(0, 2);
    BENCHMARK(BM_RecordCut)->DenseRange(0, 2);
    BENCHMARK(BM_FrameCutShort)->DenseRange(0, 2);
    BENCHMARK(BM_RecordText)->DenseRange(0, 2);
    BENCHMARK(BM_CreateDump)->DenseRange(0, 2);
    BENCHMARK(BM_CreateLast)->DenseRange(0, 2);
    BENCHMARK(BM_WriteText)->DenseRange(0, 2);
    BENCHMARK(BM_CreateDumpFresh)->DenseRange(0, 2);
    BENCHMARK(BM_WriteTextFresh)->DenseRange(0, 2);



    void ratios(vorn::bench::FastestReporter const & r, char const * title, std::string const & dump,
                std::string const & write, char const * what = "create+dump ns")
    {
        std::printf("\n%s\n%-16s %14s %14s %8s %16s\n", title, "frame",
                    what, "baseline ns", "ratio", "chain alone ns");
        for (std::size_t i = 0; i < sizeof loads / sizeof loads[0]; ++i) {
            std::string arg ("/" + std::to_string(i));
            double d (r.find(dump + arg)), w (r.find(write + arg));
            if (d > 0 && w > 0)
                std::printf("%-16s %14.1f %14.1f %8.2f %16.1f\n", loads[i].name, d, w, d / w,
                            r.find("BM_CreateLast" + arg));
        }
    }

    void cutRatios(vorn::bench::FastestReporter const & r)
    {
        double const whole (r.find("BM_RecordCut/0"));
        std::printf("\nframes cut short against a whole one, the record into a 64 KiB stream buffer:\n"
                    "%-16s %14s %8s %16s\n", "frame", "record ns", "ratio", "frameCutShort ns");
        for (std::size_t i = 0; i < sizeof cuts / sizeof cuts[0]; ++i) {
            std::string arg ("/" + std::to_string(i));
            double const ns (r.find("BM_RecordCut" + arg));
            if (ns > 0 && whole > 0)
                std::printf("%-16s %14.1f %8.2f %16.1f\n", cuts[i].name, ns, ns / whole,
                            r.find("BM_FrameCutShort" + arg));
        }
    }

    // 65 507 bytes, the largest UDP payload over IPv4: about 16 000 stacked tags.
    void deepFrame()
    {
        std::size_t const size = 65507;
        unsigned const tags = unsigned((size - vorn::EthernetPacket::bytes()) / vorn::EthVLanPacket::bytes());
        std::string const f (frame(size, tags));
        std::ostringstream os;
        countBytes = true;
        liveBytes = 0;
        std::size_t allocs (allocations);
        long chain;
        std::size_t chainAllocs, dumpAllocs;
        {
            vorn::Packet::ptr head (vorn::Packet::create<vorn::EthernetPacket>(f.begin(), f.end()));
            head->last();
            chain = liveBytes;
            chainAllocs = allocations - allocs;
            countBytes = false;
            head->dump(os);
            dumpAllocs = allocations - allocs - chainAllocs;
            countBytes = true;
        }
        long const left (liveBytes);
        countBytes = false;
        std::printf("\ndeep frame: %zu bytes, %u tags, %zu layers: the chain takes %zu allocations, "
                    "%.1f heap bytes per frame byte (%.0f per layer), %ld bytes left after its "
                    "release; the dump %.1f transient allocations per layer\n",
                    size, tags, std::size_t(tags) + 2, chainAllocs, double(chain) / double(size),
                    double(chain) / double(tags + 2), left, double(dumpAllocs) / double(tags + 2));
    }

}

int main(int argc, char ** argv)
{
    benchmark::Initialize(&argc, argv);
    vorn::bench::FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ratios(reporter, "the whole record, into a 64 KiB stream buffer:", "BM_Record",
           "BM_RecordText", "record ns");
    cutRatios(reporter);
    ratios(reporter, "one stream kept across frames:", "BM_CreateDump", "BM_WriteText");
    ratios(reporter, "a new stream per frame:", "BM_CreateDumpFresh", "BM_WriteTextFresh");
    deepFrame();
    benchmark::Shutdown();
    return 0;
}
