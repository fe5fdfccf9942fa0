#include "Examples/Lurkit/testing/RecordSinks.hpp"

#include "Examples/Lurkit/testing/StatsFixture.hpp"
#include "Utils/Exception.hpp"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

    struct Frame
    {
        std::string bytes;
        timespec ts;
    };

    // What libpcap reads back: the link type, the precision, and every frame.
    struct Capture
    {
        int linkType = -1;
        unsigned snapLength = 0;
        std::vector<Frame> frames;
        std::vector<unsigned> lengths;
    };

    Capture readBack(std::string const & path)
    {
        char err[PCAP_ERRBUF_SIZE];
        pcap_t * p = pcap_open_offline_with_tstamp_precision(path.c_str(),
                                                             PCAP_TSTAMP_PRECISION_NANO, err);
        Capture c;
        if (!p) {
            ADD_FAILURE() << err;
            return c;
        }
        c.linkType = pcap_datalink(p);
        c.snapLength = unsigned(pcap_snapshot(p));
        pcap_pkthdr * h;
        u_char const * data;
        while (pcap_next_ex(p, &h, &data) == 1) {
            timespec ts;
            ts.tv_sec = h->ts.tv_sec;
            ts.tv_nsec = h->ts.tv_usec;
            c.frames.push_back({ std::string((char const *)data, h->caplen), ts });
            c.lengths.push_back(h->len);
        }
        pcap_close(p);
        return c;
    }

    // A pcap file as a run writes it: named, looked at, opened and locked, then emptied
    // or, appending, checked.
    struct Writer
    {
        Writer(std::string const & path, bool append)
            : file(path, timer()), pcap(lurkit::test::recordSink("pcap", group(), config(), file))
        {
            file.check();
            file.open();
            if (append)
                file.verify();
            else
                file.empty();
        }

        // Outlives every file: a flush it has scheduled may come after a test's end.
        static lurkit::FlushTimer & timer()
        {
            // Never destroyed: the scheduler it cancels through may be gone by then.
            static auto * t = new lurkit::FlushTimer;
            return *t;
        }

        static lurkit::GroupConfig const & group()
        {
            static lurkit::GroupConfig const g = lurkit::test::group("239.1.1.1");
            return g;
        }

        static lurkit::Config const & config()
        {
            static lurkit::Config const c;
            return c;
        }

        void write(std::string_view frame, timespec const & ts)
        {
            lurkit::Datagram d;
            d.bytes = frame;
            d.arrival = ts;
            pcap->datagram(d);
        }
        void flush() { file.flush(); }
        void close() { file.close(); }
        void reopen() { file.reopen(); }

        lurkit::OutputFile file;
        std::unique_ptr<lurkit::RecordSink> pcap;
    };

    class PcapFormatTest : public lurkit::test::TempDirTest
    {
    protected:
        void SetUp() override
        {
            TempDirTest::SetUp();
            path_ = dir_ + "/g.pcap";
        }

        static timespec at(time_t s, long ns) { timespec t; t.tv_sec = s; t.tv_nsec = ns; return t; }

        void expectFrames(std::vector<Frame> const & expected)
        {
            Capture const c = readBack(path_);
            EXPECT_EQ(DLT_EN10MB, c.linkType);
            ASSERT_EQ(expected.size(), c.frames.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(expected[i].bytes, c.frames[i].bytes) << i;
                EXPECT_EQ(expected[i].bytes.size(), c.lengths[i]) << i;
                EXPECT_EQ(expected[i].ts.tv_sec, c.frames[i].ts.tv_sec) << i;
                EXPECT_EQ(expected[i].ts.tv_nsec, c.frames[i].ts.tv_nsec) << i;
            }
        }

        std::string path_;
    };

}

TEST_F(PcapFormatTest, framesReadBackWithNanoseconds)
{
    std::vector<Frame> const frames = {
        { std::string(60, 'a'), at(1798606403, 123456789) },
        { std::string(), at(1798606403, 999999999) },            // an empty datagram
        { std::string(13, '\x01'), at(1798606404, 1) },
        { std::string(65507, '\xff'), at(1798606405, 0) },
    };
    {
        Writer f(path_, false);
        for (Frame const & fr : frames)
            f.write(fr.bytes, fr.ts);
        f.close();
    }
    expectFrames(frames);
}

TEST_F(PcapFormatTest, startEmptiesAppendKeepsReopenAppends)
{
    std::vector<Frame> const one = { { "first", at(1, 1) } };
    std::vector<Frame> const two = { { "second", at(2, 2) }, { "third", at(3, 3) } };
    { Writer f(path_, false); f.write(one[0].bytes, one[0].ts); }
    { Writer f(path_, false); f.write(two[0].bytes, two[0].ts); f.close(); }
    expectFrames({ two[0] });

    {
        Writer f(path_, true);
        f.write(two[1].bytes, two[1].ts);
        f.flush();
        expectFrames(two);

        // Moved away, as logrotate does: the old name holds what came before, the new
        // file what comes after.
        ASSERT_EQ(0, rename(path_.c_str(), (path_ + ".1").c_str()));
        f.write(one[0].bytes, one[0].ts);
        f.reopen();
        f.write(two[0].bytes, two[0].ts);
        f.close();
    }
    expectFrames({ two[0] });
    std::string const moved = path_ + ".1";
    std::swap(path_, const_cast<std::string &>(moved));
    expectFrames({ two[0], two[1], one[0] });
}

TEST_F(PcapFormatTest, failuresNameTheFile)
{
    std::string const missing = dir_ + "/no/such.pcap";
    try {
        Writer f(missing, false);
        ADD_FAILURE() << "opened " << missing;
    } catch (vorn::SystemException const & e) {
        EXPECT_EQ(missing + ": (2) No such file or directory", e.what());
    }

    // Not a pcap file: libpcap will not append to it, and the file stays as it was.
    std::ofstream(path_) << "some text, not a capture\n";
    try {
        Writer f(path_, true);
        ADD_FAILURE() << "appended to text";
    } catch (std::runtime_error const & e) {
        EXPECT_EQ(0u, std::string(e.what()).find(path_ + ": ")) << e.what();
    }
    std::ifstream in(path_);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ("some text, not a capture", text);
}

TEST_F(PcapFormatTest, whatIsNoRegularFileIsRefusedAndLeftAsItWas)
{
    std::string const target = dir_ + "/target";
    std::ofstream(target) << "kept\n";
    ASSERT_EQ(0, symlink(target.c_str(), path_.c_str()));
    for (bool append : { false, true }) {
        try {
            Writer f(path_, append);
            ADD_FAILURE() << "opened through a link";
        } catch (vorn::SystemException const & e) {
            EXPECT_EQ(ELOOP, e.err);
        }
    }
    EXPECT_THROW(lurkit::OutputFile(path_, Writer::timer()).check(), vorn::SystemException);
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ("kept", text);
    EXPECT_NO_THROW(lurkit::OutputFile(dir_ + "/absent.pcap", Writer::timer()).check());
}

TEST_F(PcapFormatTest, aSecondWriterOfTheSameFileIsRefused)
{
    Writer first(path_, false);
    first.write("kept", at(1, 1));
    first.flush();
    for (bool append : { false, true }) {
        try {
            Writer second(path_, append);
            ADD_FAILURE() << "a second writer opened " << path_;
        } catch (vorn::SystemException const & e) {
            EXPECT_EQ(EWOULDBLOCK, e.err);
        }
    }
    first.close();
    expectFrames({ { "kept", at(1, 1) } });
    Writer after(path_, true);            // free once the first one closed
}

// A capture holds frames only: the marks of the end, drops and what a stop left unread,
// are in the counters and the other formats, never in it.
TEST_F(PcapFormatTest, theMarksOfTheEndAddNothing)
{
    lurkit::Config config;
    config.markDrops = true;
    std::vector<Frame> const frames = { { std::string(60, 'a'), at(1798606403, 5) } };
    {
        lurkit::OutputFile file(path_, Writer::timer());
        auto const sink = lurkit::test::recordSink("pcap", Writer::group(), config, file);
        file.check();
        file.open();
        file.empty();
        lurkit::Datagram d;
        d.bytes = frames[0].bytes;
        d.arrival = frames[0].ts;
        sink->datagram(d);
        sink->lastDrops(3);
        sink->unreadAtStop(7);
        file.close();
    }
    expectFrames(frames);
}

// A capture cut shorter than the run would cut (another's, or a run with another
// --snaplen): the frames appended are cut as its own are, said once, and a file emptied
// from outside later begins with that snap length too.
TEST_F(PcapFormatTest, framesAppendedAreCutAsTheFilesOwnAre)
{
    {
        pcap_t * p = pcap_open_dead_with_tstamp_precision(DLT_EN10MB, 64, PCAP_TSTAMP_PRECISION_NANO);
        ASSERT_TRUE(p);
        pcap_dumper_t * out = pcap_dump_open(p, path_.c_str());
        ASSERT_TRUE(out);
        std::string const theirs(64, 't');
        pcap_pkthdr h = {};
        h.ts.tv_sec = 1;
        h.caplen = 64;
        h.len = 100;
        pcap_dump(reinterpret_cast<u_char *>(out), &h, reinterpret_cast<u_char const *>(theirs.data()));
        pcap_dump_close(out);
        pcap_close(p);
    }
    std::string const frame(200, 'f');
    testing::internal::CaptureStderr();
    {
        Writer f(path_, true);
        f.write(frame, at(2, 2));
        f.flush();
        // Emptied from outside: written again from its header on.
        ASSERT_EQ(0, truncate(path_.c_str(), 0));
        f.write(frame, at(3, 3));
        f.close();
    }
    EXPECT_EQ("lurkit: " + path_ + ": frames appended are cut to 64 bytes, as the file's are\n",
              testing::internal::GetCapturedStderr());
    Capture const c = readBack(path_);
    EXPECT_EQ(64u, c.snapLength);
    ASSERT_EQ(1u, c.frames.size());
    EXPECT_EQ(frame.substr(0, 64), c.frames[0].bytes);
    EXPECT_EQ(200u, c.lengths[0]);
    EXPECT_EQ(3, c.frames[0].ts.tv_sec);

    // One cut longer than the run cuts keeps the run's own, without a word.
    {
        Writer f(path_, false);
        f.write(frame, at(4, 4));
        f.close();
    }
    testing::internal::CaptureStderr();
    {
        Writer f(path_, true);
        f.write(frame, at(5, 5));
        f.close();
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    Capture const whole = readBack(path_);
    ASSERT_EQ(2u, whole.frames.size());
    EXPECT_EQ(frame, whole.frames[1].bytes);
}
