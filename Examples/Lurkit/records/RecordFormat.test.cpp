// A format of the test's own, added as a real one is (one class, one row), and taken
// end to end: the record sink, a file written by the writer threads, --append.

#include "Examples/Lurkit/testing/StatsFixture.hpp"
#include "Examples/Lurkit/testing/RecordSinks.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

    using namespace lurkit;

    // "SIZE from SENDER\n" a datagram, "lost N\n" for the drops after the last one, under
    // a header line: what a format must say, and nothing more.
    class SizesFormat : public RecordFormat
    {
    public:
        explicit SizesFormat(FormatContext const & c) : tag_(c.group.label()) {}

        std::string header() const override { return "# sizes\n"; }
        bool marksDrops() const override { return true; }

        void give(Datagram const & d, Writers::Buffer & out) const override
        {
            std::uint32_t const size = std::uint32_t(d.bytes.size());
            out.put(&size, sizeof size);
        }

        void giveLastDrops(std::uint64_t n, timespec const &, Writers::Buffer & out) const override
        {
            std::uint32_t const lost = ~std::uint32_t(n);
            out.put(&lost, sizeof lost);
        }

        void render(std::string_view given, std::ostream & out) const override
        {
            std::uint32_t n;
            std::memcpy(&n, given.data(), sizeof n);
            if (n > 0xffff)
                out << "lost " << ~n << "\n";
            else
                out << n << " to " << tag_ << "\n";
        }

        std::uint64_t wholeEnd(int fd, std::uint64_t size) const override
        {
            // Lines, as JSON's: what follows the last newline is torn.
            std::string bytes(size, '\0');
            if (::pread(fd, bytes.data(), size, 0) != ssize_t(size))
                return size;
            std::size_t const last = bytes.rfind('\n');
            return last == std::string::npos ? 0 : last + 1;
        }

    private:
        std::string tag_;
    };

    std::unique_ptr<RecordFormat> makeSizes(FormatContext const & c)
    {
        return std::make_unique<SizesFormat>(c);
    }

    std::string contents(std::string const & path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    using RecordFormatTest = test::TempDirTest;

}

TEST_F(RecordFormatTest, aFormatOfOneClassAndOneRowIsWrittenAndAppendedToLikeTheOthers)
{
    // Picked by no option: this test makes its sink itself.
    if (!test::formatRow("sizes"))
        addRecordFormat({ "sizes", ".sizes", [](Config const &) { return false; }, true, &makeSizes });
    FormatRow const * row = test::formatRow("sizes");
    ASSERT_TRUE(row);
    Config config;
    config.dir = dir_;
    GroupConfig const group = test::group("239.1.1.1");
    std::string const path = formatPath(*row, config, group);
    EXPECT_EQ(dir_ + "/" + group.name + ".sizes", path);

    std::string const sizes[] = { "", "a", std::string(1500, 'b'), std::string(65507, 'c') };
    for (bool append : { false, true }) {
        SCOPED_TRACE(append ? "appending" : "emptied");
        FlushTimer timer;
        {
            FileSet files(timer);
            OutputFile & file = files.file(path);
            auto const sink = test::recordSink("sizes", group, config, file);
            files.check();
            files.open();
            files.prepare(append);
            for (std::string const & s : sizes) {
                Datagram d;
                d.bytes = s;
                sink->datagram(d);
            }
            sink->lastDrops(3);
            files.close();
            EXPECT_EQ(4u, sink->written()) << "the mark is no record";
        }
        std::string const one = "0 to 239.1.1.1:22344\n1 to 239.1.1.1:22344\n"
                                "1500 to 239.1.1.1:22344\n65507 to 239.1.1.1:22344\nlost 3\n";
        EXPECT_EQ("# sizes\n" + one + (append ? one : ""), contents(path));
        if (!append) {
            // A torn last line, as a run killed mid-write leaves it: cut before the next.
            std::ofstream(path, std::ios::app) << "12 to 239";
        }
    }
}
