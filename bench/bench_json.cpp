// The cost of --format=json per datagram against the text record, over the same frames,
// each written into a stream over a 64 KiB buffer that is emptied when full, as a file
// stream's is: the text record (lurkit::writeRecord), the text record headed by its time
// line (-t), and the JSON line (time, group, port and source included), once with every
// datagram in the same second (the date and time text reused) and once each in a second
// of its own (formatted every time). Then the two ways of finding the headers: the packet
// chain the text record builds (create, every layer parsed) against the JSON writer's
// scan of the same rules. The table gives each in ns per frame, the JSON line's ratio to
// the text record, and the bytes each writes.

#include "Examples/Lurkit/records/JsonRecord.hpp"
#include "Examples/Lurkit/records/RecordMarks.hpp"
#include "Examples/Lurkit/records/TextRecord.hpp"
#include "Packets/EthernetPacket.hpp"

#include <benchmark/benchmark.h>

#include "bench/FastestReporter.hpp"

#include <cstdio>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

    // Ethernet header to a multicast MAC, `tags` 802.1q tags, then an IPv4 ethertype
    // and a payload filling the frame up to `size` bytes; `cut` ends it inside a tag.
    std::string frame(std::size_t size, unsigned tags, bool cut = false)
    {
        std::string f ("\x01\x00\x5e\x00\x00\x01\x00\x1b\x21\x3a\x4c\x05", 12);
        for (unsigned t = 0; t < tags; ++t)
            f += std::string("\x81\x00\x60\x64", 4);
        if (cut)
            return f + std::string("\x81\x00\x60", 3);
        f += std::string("\x08\x00", 2);
        for (std::size_t i = 0; f.size() < size; ++i)
            f += char(i);
        return f;
    }

    struct Load { char const * name; std::string frame; };
    std::vector<Load> const loads = {
        { "60 B untagged", frame(60, 0) },
        { "64 B tagged", frame(64, 1) },
        { "1014 B untagged", frame(1014, 0) },
        { "19 B cut in a tag", frame(0, 1, true) },
    };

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

    lurkit::Sender const sender { "192.0.2.10:40000", 0 };
    lurkit::JsonContext const ctx ("233.251.240.1", 22344);

    lurkit::Datagram datagram(std::string const & f)
    {
        lurkit::Datagram d;
        d.bytes = f;
        d.arrival.tv_sec = 1798606403;
        d.arrival.tv_nsec = 123456789;
        d.sender = &sender;
        return d;
    }

    void BM_Text(benchmark::State & state)
    {
        std::string const & f = loads[std::size_t(state.range(0))].frame;
        Sink sink;
        std::ostream os (&sink);
        for (auto _ : state) {
            lurkit::writeRecord(f, os);
            benchmark::ClobberMemory();
        }
        state.SetLabel(loads[std::size_t(state.range(0))].name);
    }

    void BM_TextTimed(benchmark::State & state)
    {
        std::string const & f = loads[std::size_t(state.range(0))].frame;
        timespec const t = datagram(f).arrival;
        Sink sink;
        std::ostream os (&sink);
        for (auto _ : state) {
            lurkit::writeTimeLine(t, os);
            lurkit::writeRecord(f, os);
            benchmark::ClobberMemory();
        }
        state.SetLabel(loads[std::size_t(state.range(0))].name);
    }

    void BM_Json(benchmark::State & state)
    {
        std::string const & f = loads[std::size_t(state.range(0))].frame;
        lurkit::Datagram const d = datagram(f);
        Sink sink;
        std::ostream os (&sink);
        for (auto _ : state) {
            lurkit::writeJsonRecord(d, ctx, os);
            benchmark::ClobberMemory();
        }
        state.SetLabel(loads[std::size_t(state.range(0))].name);
    }

    // Each datagram in a second of its own: the date and time formatted anew every time.
    void BM_JsonNewSecond(benchmark::State & state)
    {
        std::string const & f = loads[std::size_t(state.range(0))].frame;
        lurkit::Datagram d = datagram(f);
        Sink sink;
        std::ostream os (&sink);
        for (auto _ : state) {
            ++d.arrival.tv_sec;
            lurkit::writeJsonRecord(d, ctx, os);
            benchmark::ClobberMemory();
        }
        state.SetLabel(loads[std::size_t(state.range(0))].name);
    }

    // Every layer the frame holds, as the text record finds them.
    void BM_Chain(benchmark::State & state)
    {
        std::string const & f = loads[std::size_t(state.range(0))].frame;
        for (auto _ : state) {
            try {
                vorn::Packet::ptr p = vorn::Packet::create<vorn::EthernetPacket>(f.begin(), f.end());
                for (vorn::Packet::ptr n; (n = p->next()); )
                    p = n;
                benchmark::DoNotOptimize(p.get());
            } catch (vorn::TruncatedPacketException const &) {
            }
        }
        state.SetLabel(loads[std::size_t(state.range(0))].name);
    }

    void BM_Scan(benchmark::State & state)
    {
        std::string const & f = loads[std::size_t(state.range(0))].frame;
        for (auto _ : state) {
            lurkit::FrameHeaders h = lurkit::scanFrame(f);
            benchmark::DoNotOptimize(h);
        }
        state.SetLabel(loads[std::size_t(state.range(0))].name);
    }

    BENCHMARK(BM_Text)->DenseRange(0, 3);
    BENCHMARK(BM_TextTimed)->DenseRange(0, 3);
    BENCHMARK(BM_Json)->DenseRange(0, 3);
    BENCHMARK(BM_JsonNewSecond)->DenseRange(0, 3);
    BENCHMARK(BM_Chain)->DenseRange(0, 3);
    BENCHMARK(BM_Scan)->DenseRange(0, 3);


    std::size_t bytesOf(std::string const & f, bool json)
    {
        std::ostringstream os;
        if (json)
            lurkit::writeJsonRecord(datagram(f), ctx, os);
        else
            lurkit::writeRecord(f, os);
        return os.str().size();
    }

}

int main(int argc, char ** argv)
{
    benchmark::Initialize(&argc, argv);
    vorn::bench::FastestReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);
    std::printf("\nns per frame; ratio: the JSON line over the text record; json new s: each\n"
                "datagram in another second\n"
                "%-18s %8s %8s %8s %6s %10s %6s %8s %6s %10s %10s\n", "frame", "text",
                "text -t", "json", "ratio", "json new s", "ratio", "chain", "scan",
                "text bytes", "json bytes");
    for (std::size_t i = 0; i < loads.size(); ++i) {
        double const text = r.find("BM_Text/" + std::to_string(i)), json = r.find("BM_Json/" + std::to_string(i));
        double const fresh = r.find("BM_JsonNewSecond/" + std::to_string(i));
        if (text > 0 && json > 0)
            std::printf("%-18s %8.1f %8.1f %8.1f %6.2f %10.1f %6.2f %8.1f %6.1f %10zu %10zu\n",
                        loads[i].name, text, r.find("BM_TextTimed/" + std::to_string(i)), json, json / text,
                        fresh, fresh / text, r.find("BM_Chain/" + std::to_string(i)), r.find("BM_Scan/" + std::to_string(i)),
                        bytesOf(loads[i].frame, false), bytesOf(loads[i].frame, true));
    }
    benchmark::Shutdown();
    return 0;
}
