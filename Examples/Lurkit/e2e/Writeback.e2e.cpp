// Record files whose pages are written back and dropped as they grow: the same bytes, in
// the text and the pcap file, across a reopen; and the pages far enough behind the end
// really leave the page cache. The real programs in the private namespace.

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"

#include <atomic>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <thread>

using namespace lurkit::e2e;

namespace {

    // A frame of about 1 000 bytes that says which it is.
    std::string large(unsigned n)
    {
        std::string rest = "datagram " + std::to_string(n) + " ";
        while (rest.size() < 1000)
            rest += char('a' + (rest.size() * 7 + n) % 26);
        return frame(bytes("\x08\x00", 2) + rest);
    }

    // Pages of path's bytes [from, to) in the page cache; from aligned on a page.
    std::size_t resident(std::string const & path, std::size_t from, std::size_t to)
    {
        int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || to <= from)
            return fd < 0 ? SIZE_MAX : 0;
        void * map = mmap(nullptr, to - from, PROT_READ, MAP_SHARED, fd, off_t(from));
        close(fd);
        if (map == MAP_FAILED)
            return SIZE_MAX;
        std::size_t const page = std::size_t(sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> in((to - from + page - 1) / page);
        std::size_t n = SIZE_MAX;
        if (mincore(map, to - from, in.data()) == 0) {
            n = 0;
            for (unsigned char c : in)
                n += c & 1;
        }
        munmap(map, to - from);
        return n;
    }

    std::size_t fileSize(std::string const & path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? std::size_t(st.st_size) : 0;
    }

    class WritebackE2E : public LurkitE2E
    {
    };

}

TEST_F(WritebackE2E, sameBytesAcrossAReopenAndPagesBehindTheEndLeaveTheCache)
{
    struct statfs fs;
    if (statfs(dir_.c_str(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC))
        GTEST_SKIP() << dir_ << " is on tmpfs or ramfs: its files are not written back";
    Process & lurkit = start("", { "--writeback=64K,128K", "-w" });
    ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); })) << lurkit.errors();
    std::vector<std::string> frames;
    for (unsigned n = 0; n < 3000; ++n)
        frames.push_back(large(n));
    std::atomic<std::size_t> sent{ 0 };
    std::thread sender([&] {
        Sender s;
        for (auto const & f : frames) {
            s.send(group1, f);
            ++sent;
            if (sent % 20 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_TRUE(waitFor([&] { return sent > 1000; }));
    for (auto const & f : { file1, group1 + ".pcap" })
        ASSERT_EQ(0, rename(path(f).c_str(), path(f + ".1").c_str())) << f;
    ASSERT_EQ(0, kill(lurkit.pid(), SIGHUP));
    sender.join();
    std::string all;
    for (auto const & f : frames)
        all += record(f);
    EXPECT_TRUE(waitFor([&] {
        return fileSize(path(file1 + ".1")) + fileSize(path(file1)) >= all.size();
    }));

    // The reopened file counts from its own start: well behind its end, nothing cached.
    std::size_t const size = fileSize(path(file1));
    ASSERT_GT(size, 1u << 20);
    std::size_t const from = 256 * 1024;
    std::size_t const to = (size - 512 * 1024) & ~std::size_t(0xffff);
    EXPECT_TRUE(waitFor([&] { return resident(path(file1), from, to) == 0; }))
        << resident(path(file1), from, to) << " pages of [" << from << ", " << to
        << ") still cached in a file of " << size << " bytes";

    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ("", lurkit.errors());
    std::string const old = readFile(path(file1 + ".1"));
    EXPECT_EQ(all, old + readFile(path(file1)));
    EXPECT_LT(0u, old.size());
    std::vector<std::string> got = pcapFrames(path(group1 + ".pcap.1"));
    std::vector<std::string> const later = pcapFrames(path(group1 + ".pcap"));
    got.insert(got.end(), later.begin(), later.end());
    EXPECT_EQ(frames, got);
}
