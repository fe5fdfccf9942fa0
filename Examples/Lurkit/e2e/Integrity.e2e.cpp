// The record files under every failure around them: another monitor, a lock, a full
// disk, a file size limit, a write that stops short, something other than a file at the
// path, a truncation from outside, the signals of a broken pipe and an oversized file.
// Whatever happens, a file holds whole records of what was sent, each once, in order.

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"

#include <sys/file.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>

using namespace lurkit::e2e;

namespace {

    // A frame that no other in the test repeats.
    std::string numbered(int k, std::size_t payload = 60)
    {
        std::string p = "record " + std::to_string(k) + " ";
        p.resize(payload, char('a' + k % 26));
        return frame(bytes("\x08\x00", 2) + p);
    }

    // The records sent to one group, in order.
    struct Sent
    {
        std::vector<std::string> records;

        std::string all() const { return prefix(records.size()); }

        std::string prefix(std::size_t n) const
        {
            std::string out;
            for (std::size_t k = 0; k < n; ++k)
                out += records[k];
            return out;
        }
    };

    // How many whole records of sent the file holds, or -1 when it is anything but a
    // run of them from the first (a torn record, a duplicate, a hole, a stray byte).
    long wholeRecords(std::string const & file, Sent const & sent)
    {
        std::size_t at = 0;
        long n = 0;
        for (std::string const & r : sent.records) {
            if (at == file.size())
                return n;
            if (file.compare(at, r.size(), r) != 0)
                return -1;
            at += r.size();
            ++n;
        }
        return at == file.size() ? n : -1;
    }

    bool ciRun()
    {
        char const * ci = std::getenv("CI");
        return ci && *ci;
    }

    // Until both group sockets have nothing queued, or are gone with their monitor.
    void waitRead()
    {
        auto done = [](std::string const & g) {
            SocketQueue const q = socketQueue(g);
            return !q.found || q.queued == 0;
        };
        EXPECT_TRUE(waitFor([&] { return done(group1) && done(group2); }));
    }



}

class Integrity : public LurkitE2E
{
protected:
    std::string line(std::string const & file, std::string const & error) const
    {
        return "vorn::SystemException: " + file + ": " + error + "\n";
    }

    // Records in bursts, alternating between the groups, until count or until the
    // monitor has ended.
    void sendUntilEnd(Process & lurkit, int count, std::size_t payload, Sent & one, Sent & two)
    {
        Sender sender;
        for (int k = 0; k < count; ++k) {
            std::string const f = numbered(k, payload);
            sender.send(k % 2 ? group2 : group1, f);
            (k % 2 ? two : one).records.push_back(record(f));
            if (k % 50 == 49) {
                waitRead();
                if (!socketQueue(group1).found)
                    break;
            }
        }
        EXPECT_EQ(1, lurkit.wait());
    }

    // Whether the file holds exactly the records sent; if not, says how it differs.
    testing::AssertionResult holds(std::string const & file, Sent const & sent) const
    {
        std::string const held = readFile(path(file));
        if (held == sent.all())
            return testing::AssertionSuccess();
        std::size_t const zeros = std::size_t(std::count(held.begin(), held.end(), '\0'));
        return testing::AssertionFailure()
            << file << " holds " << held.size() << " bytes (" << zeros << " NUL), whole records: "
            << wholeRecords(held, sent) << "; expected " << sent.records.size()
            << " records, " << sent.all().size() << " bytes";
    }

    Process & startAs(std::vector<std::string> const & argv)
    {
        std::string const name = base_ + "/run" + std::to_string(processes_.size());
        processes_.emplace_back(new Process(argv, dir_, name));
        return *processes_.back();
    }
};

TEST_F(Integrity, aSecondMonitorInTheSameDirectoryLeavesTheFilesAlone)
{
    Process & first = startJoined();
    Sender sender;
    Sent one, two;
    for (int k = 0; k < 300; ++k) {
        std::string const f = numbered(k);
        sender.send(k % 3 ? group1 : group2, f);
        (k % 3 ? one : two).records.push_back(record(f));
        if (k % 100 == 99)
            expectDrained();
    }
    ASSERT_TRUE(fileReaches(file1, one.all().size()));
    ASSERT_TRUE(fileReaches(file2, two.all().size()));

    // On the same port it finds the groups taken; on another, the files locked.
    struct Case { std::vector<std::string> args; std::string error; };
    for (Case const & c : { Case{ {}, "vorn::SystemException: (98) Address already in use\n" },
                            Case{ { "-p", "22345" }, lockedBy(file1, first.pid(), "lurkit") },
                            Case{ { "-p", "22345", "--append" },
                                  lockedBy(file1, first.pid(), "lurkit") } }) {
        std::string args = "arguments:";
        for (std::string const & a : c.args)
            args += " " + a;
        SCOPED_TRACE(args);
        Process & second = start("", c.args);
        EXPECT_EQ(1, second.wait());
        EXPECT_EQ(c.error, second.errors());
        EXPECT_TRUE(holds(file1, one)) << "the second monitor changed " << file1;
        EXPECT_TRUE(holds(file2, two)) << "the second monitor changed " << file2;
    }

    // The first goes on where it was, with nothing lost before or after.
    for (int k = 300; k < 400; ++k) {
        std::string const f = numbered(k);
        sender.send(k % 2 ? group1 : group2, f);
        (k % 2 ? one : two).records.push_back(record(f));
    }
    EXPECT_TRUE(fileReaches(file1, one.all().size()));
    EXPECT_TRUE(fileReaches(file2, two.all().size()));
    EXPECT_EQ(0, first.stop());
    EXPECT_TRUE(holds(file1, one));
    EXPECT_TRUE(holds(file2, two));
}

TEST_F(Integrity, aFileLockedByAnotherWriterIsRefusedNamingIt)
{
    // What a second monitor writing the same files sees: the first one's lock.
    for (std::string const & file : { file1, file2 }) {
        SCOPED_TRACE(file);
        writeFile(path(file1), "kept one\n");
        writeFile(path(file2), "kept two\n");
        int const fd = ::open(path(file).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_LE(0, fd);
        ASSERT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
        Process & lurkit = start();
        EXPECT_EQ(1, lurkit.wait(std::chrono::seconds(10)));
        EXPECT_EQ(line(file, "(11) Resource temporarily unavailable"), lurkit.errors());
        EXPECT_EQ("kept one\n", readFile(path(file1)));
        EXPECT_EQ("kept two\n", readFile(path(file2)));
        close(fd);
        processes_.clear();
    }
    // With the lock gone the same start succeeds and empties both.
    Process & lurkit = startJoined();
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ("", readFile(path(file1)));
    EXPECT_EQ("", readFile(path(file2)));
}

TEST_F(Integrity, aFullFileSystemLeavesWholeRecordsAndNamesTheFile)
{
    // A 2 MB tmpfs over the run directory, in a mount namespace of this test process's
    // own (the monitor inherits it, and the files stay readable here after it ends).
    static bool const privateMounts = unshare(CLONE_NEWNS) == 0
        && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!privateMounts || mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=2m") != 0) {
        std::string const why = std::strerror(errno);
        if (ciRun())
            FAIL() << "cannot mount a tmpfs in a private mount namespace: " << why;
        GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace: " << why;
    }
    struct Unmount
    {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } const unmount{ dir_ };

    Process & lurkit = startJoined();
    Sent one, two;
    sendUntilEnd(lurkit, 3000, 1000, one, two);
    std::string const err = lurkit.errors();
    EXPECT_TRUE(err == line(file1, "(28) No space left on device")
                || err == line(file2, "(28) No space left on device")) << err;
    long const whole1 = wholeRecords(readFile(path(file1)), one);
    long const whole2 = wholeRecords(readFile(path(file2)), two);
    EXPECT_LE(0, whole1) << "torn records in " << file1;
    EXPECT_LE(0, whole2) << "torn records in " << file2;
    EXPECT_LT(std::size_t(whole1 + whole2), one.records.size() + two.records.size());
    processes_.clear();
}

TEST_F(Integrity, aFileSizeLimitLeavesWholeRecordsAndNamesTheFile)
{
    // Far from a multiple of the record size: the write that reaches it stops short.
    std::size_t const limit = 150001;
    Process & lurkit = startAs({ "/usr/bin/prlimit", "--fsize=" + std::to_string(limit),
                                 LURKIT_BINARY });
    ASSERT_TRUE(waitFor([&] { return joined(group1) && joined(group2); })) << lurkit.errors();
    Sent one, two;
    sendUntilEnd(lurkit, 2000, 500, one, two);
    std::string const err = lurkit.errors();
    EXPECT_TRUE(err == line(file1, "(27) File too large")
                || err == line(file2, "(27) File too large")) << err;
    for (auto const & [file, sent] : { std::pair{ file1, &one }, std::pair{ file2, &two } }) {
        std::string const held = readFile(path(file));
        EXPECT_LE(held.size(), limit);
        EXPECT_LE(0, wholeRecords(held, *sent)) << "torn records in " << file;
    }
}

TEST_F(Integrity, aShortWriteThenAFailureWritesNothingTwiceAndNamesTheError)
{
    // The first write to group 1's file takes half, the next fails with EDQUOT, and any
    // later one would succeed.
    ScopedEnv env;
    env.set("LD_PRELOAD", LURKIT_WRITE_SHIM);
    env.set("LURKIT_SHIM_FILE", "/" + file1);
    env.set("LURKIT_SHIM_ERRNO", std::to_string(EDQUOT));
    char const * asan = std::getenv("ASAN_OPTIONS");
    env.set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
    Process & lurkit = startJoined();

    // Group 2's records are all read (and buffered) before group 1's first write fails:
    // they must all reach their file on the way out.
    Sender sender;
    Sent one, two;
    for (int k = 0; k < 40; ++k) {
        std::string const f = numbered(k);
        sender.send(group2, f);
        two.records.push_back(record(f));
    }
    waitRead();
    for (int k = 40; k < 140; ++k) {
        std::string const f = numbered(k);
        sender.send(group1, f);
        one.records.push_back(record(f));
    }
    EXPECT_EQ(1, lurkit.wait());
    EXPECT_EQ(line(file1, "(122) Disk quota exceeded"), lurkit.errors());
    std::string const held = readFile(path(file1));
    // Whatever the first half held of whole records stays; nothing is repeated.
    EXPECT_LE(0, wholeRecords(held, one)) << held.size() << " bytes: torn or repeated records";
    EXPECT_TRUE(holds(file2, two));
}

TEST_F(Integrity, whatIsNoRegularFileIsRefusedAtOnceAndLeftAsItWas)
{
    std::string const target = base_ + "/target";
    std::string const missing = base_ + "/missing";
    std::string const outside = base_ + "/outside";
    struct Case
    {
        char const * what;
        std::function<bool(std::string const &)> make;      // false: not possible here
        char const * error;
    };
    std::vector<Case> const cases = {
        { "fifo", [](std::string const & p) { return mkfifo(p.c_str(), 0644) == 0; },
          "(6) No such device or address" },
        { "link to a file", [&](std::string const & p) { return symlink(target.c_str(), p.c_str()) == 0; },
          "(40) Too many levels of symbolic links" },
        { "link to nothing", [&](std::string const & p) { return symlink(missing.c_str(), p.c_str()) == 0; },
          "(40) Too many levels of symbolic links" },
        { "link to a directory", [&](std::string const & p) { return symlink(outside.c_str(), p.c_str()) == 0; },
          "(40) Too many levels of symbolic links" },
        { "directory", [](std::string const & p) { return mkdir(p.c_str(), 0755) == 0; },
          "(21) Is a directory" },
        { "hard link to a file", [&](std::string const & p) { return link(target.c_str(), p.c_str()) == 0; },
          "(31) Too many links" },
        { "device", [](std::string const & p) {
              return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
          "(6) No such device or address" },
    };
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    for (Case const & c : cases) {
        for (std::string const & file : { file1, file2 }) {
            SCOPED_TRACE(std::string(c.what) + " at " + file);
            writeFile(target, "the link's target\n");
            if (!c.make(path(file))) {
                std::cout << "no " << c.what << " here: " << std::strerror(errno) << "\n";
                continue;
            }
            // A FIFO with a reader takes a writer at once: refused all the same.
            int reader = -1;
            if (std::string(c.what) == "fifo" && file == file2)
                reader = ::open(path(file).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            Process & lurkit = start();
            EXPECT_EQ(1, lurkit.wait(std::chrono::seconds(10)));
            EXPECT_EQ(line(file, c.error), lurkit.errors());
            EXPECT_EQ("the link's target\n", readFile(target));
            EXPECT_NE(0, access(missing.c_str(), F_OK));
            EXPECT_NE(0, access((outside + "/" + file).c_str(), F_OK));
            std::string const other = file == file1 ? file2 : file1;
            EXPECT_NE(0, access(path(other).c_str(), F_OK)) << other << " was created";
            if (reader >= 0)
                close(reader);
            std::string const clear = "rm -rf '" + path(file) + "'";
            ASSERT_EQ(0, std::system(clear.c_str()));
            processes_.clear();
        }
    }
}

TEST_F(Integrity, aTruncationFromOutsideLeavesNoHole)
{
    Process & lurkit = startJoined();
    Sender sender;
    Sent before, after;
    for (int k = 0; k < 200; ++k) {
        std::string const f = numbered(k, 200);
        sender.send(group1, f);
        before.records.push_back(record(f));
        if (k % 100 == 99)
            expectDrained();
    }
    ASSERT_TRUE(fileReaches(file1, before.all().size()));
    // What logrotate's copytruncate does once it has its copy.
    ASSERT_EQ(0, truncate(path(file1).c_str(), 0));
    for (int k = 200; k < 230; ++k) {
        std::string const f = numbered(k, 200);
        sender.send(group1, f);
        after.records.push_back(record(f));
    }
    EXPECT_TRUE(fileReaches(file1, after.all().size()));
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_TRUE(holds(file1, after));
}

TEST_F(Integrity, brokenPipeAndFileSizeSignalsEndNothing)
{
    Process & lurkit = startJoined();
    Sender sender;
    Sent one;
    auto sendSome = [&](int from) {
        for (int k = from; k < from + 20; ++k) {
            std::string const f = numbered(k);
            sender.send(group1, f);
            one.records.push_back(record(f));
        }
        expectDrained();
    };
    sendSome(0);
    // Sent while those records are still in the monitor's buffer.
    ASSERT_EQ(0, kill(lurkit.pid(), SIGPIPE));
    ASSERT_EQ(0, kill(lurkit.pid(), SIGXFSZ));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string const stat = readFile("/proc/" + std::to_string(lurkit.pid()) + "/stat");
    ASSERT_EQ(' ', stat[stat.rfind(')') + 1]);
    ASSERT_NE('Z', stat[stat.rfind(')') + 2]) << "ended by the signal: " << lurkit.wait();
    sendSome(20);
    EXPECT_TRUE(fileReaches(file1, one.all().size()));
    EXPECT_TRUE(lurkit.running() && kill(lurkit.pid(), 0) == 0);
    EXPECT_EQ(0, lurkit.stop());
    EXPECT_EQ("", lurkit.errors());
    EXPECT_TRUE(holds(file1, one));
}

TEST_F(Integrity, aFatalLineToAClosedPipeStillEndsWithStatusOne)
{
    // The error line meets EPIPE (no reader): the status is the failure's, not a signal's.
    ASSERT_EQ(0, mkdir(path(file1).c_str(), 0755));
    pid_t const pid = fork();
    if (pid == 0) {
        int p[2];
        if (pipe(p) != 0 || close(p[0]) != 0 || dup2(p[1], 2) < 0 || chdir(dir_.c_str()) != 0)
            _exit(127);
        execl(LURKIT_BINARY, LURKIT_BINARY, static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_LT(0, pid);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(1, WEXITSTATUS(status));
}
