/*
 * Exercises the counted descriptor handles on real pipes and on /dev/null, checking each outcome
 * through the system (fcntl, read, write) as well as through the handle. Thin derived types open
 * the protected parts of FileHandle or plug in a body with fixed hook answers. Pipe supplies
 * descriptors and clears up whatever a test leaves open, so a test may close an end through a
 * handle or leave it. The last test also shares two globals with a signal handler, which must be
 * set before its timer starts.
 */
#include "Socket/FileHandle.hpp"
#include "Utils/Exception.hpp"

#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

    // FileHandle's constructor from a body is protected, so a derived type is needed to wrap an
    // arbitrary descriptor; the using declarations make body() and the descriptor setter callable
    // from the tests.
    struct TestHandle : vorn::FileHandle
    {
        explicit TestHandle(int fd)
            : FileHandle(std::unique_ptr<vorn::FileBody>(new vorn::FileBody(fd))) {}
        using FileHandle::body;
        using FileHandle::fd;
    };

    bool isOpen(int fd)
    {
        // F_GETFD reads a descriptor flag without changing anything and fails with EBADF for a
        // number that is not open, so it asks the system and not the handle.
        return ::fcntl(fd, F_GETFD) != -1;
    }

    // A pipe whose read end may be wrapped in a handle; whatever is still open is closed.
    struct Pipe
    {
        Pipe() { EXPECT_EQ(::pipe(fds), 0); }
        // An end already closed through a handle is skipped. Where the Pipe is declared before the
        // handle it is destroyed after it, and so sees what the handle left open.
        ~Pipe() { for (int fd : fds) if (isOpen(fd)) ::close(fd); }
        int fds[2];
    };

    // Runs op and gives the error number of the SystemException it threw, or 0 when it threw none.
    // A plain function pointer is enough because the lambdas passed in capture nothing.
    int errOf(void (*op)(TestHandle &), TestHandle & h)
    {
        try {
            op(h);
        }
        catch (vorn::SystemException const & e) {
            return e.err;
        }
        return 0;
    }

}

TEST(FileHandle, CopiesShareOneBodyAndCloseOnce)
{
    Pipe p;
    TestHandle a(p.fds[0]);
    vorn::FileHandle b(a);
    EXPECT_EQ(b.fd(), p.fds[0]);
    EXPECT_EQ(&TestHandle::body(b), &a.body());
    // One reference each for a and b; the body was handed over by unique_ptr and adds none.
    EXPECT_EQ(a.body().refcount(), 2u);
    // Closing through one handle changes the shared body, so a sees -1 as well although nothing
    // was called on it.
    b.close();
    EXPECT_FALSE(a.valid());
    EXPECT_FALSE(b.valid());
    EXPECT_EQ(a.fd(), -1);
    EXPECT_FALSE(isOpen(p.fds[0]));
}

TEST(FileHandle, SecondCloseIsEbadfSecondTerminateIsNothing)
{
    Pipe p;
    TestHandle h(p.fds[0]);
    h.close();
    EXPECT_EQ(errOf([](TestHandle & x) { x.close(); }, h), EBADF);
    try {
        h.close();
        FAIL();
    }
    catch (vorn::SystemException const & e) {
        // EBADF is 9 on Linux: the text is the number in brackets followed by the system's
        // message.
        EXPECT_STREQ(e.what(), "(9) Bad file descriptor");
    }

    TestHandle t(p.fds[1]);
    t.terminate();
    EXPECT_FALSE(isOpen(p.fds[1]));
    EXPECT_NO_THROW(t.terminate());
    EXPECT_FALSE(t.valid());
}

TEST(FileHandle, LastHandleClosesStillOpenDescriptor)
{
    Pipe p;
    {
        TestHandle h(p.fds[0]);
        { vorn::FileHandle copy(h); }
        // The inner copy has gone by now, but h still holds a reference, so the descriptor must
        // have survived.
        EXPECT_TRUE(isOpen(p.fds[0]));
    }
    EXPECT_FALSE(isOpen(p.fds[0]));
}

TEST(FileHandle, LastHandleAfterCloseTouchesNothing)
{
    Pipe p;
    {
        TestHandle h(p.fds[0]);
        h.close();
        // The number is reused at once; destroying the closed handle must leave it.
        ASSERT_EQ(::dup2(p.fds[1], p.fds[0]), p.fds[0]);
    }
    EXPECT_TRUE(isOpen(p.fds[0]));
}

// A close(2) that fails has still released the number on Linux: nothing may close
// it again later, or a descriptor opened meanwhile would be the one closed.
TEST(FileHandle, FailedCloseForgetsTheDescriptor)
{
    Pipe p;
    // F_DUPFD picks the lowest free number from 500 up. Ordinary opens take the lowest free number
    // of all, so this one stays unused after its close until dup2 claims it below.
    int spare = ::fcntl(p.fds[0], F_DUPFD, 500);
    ASSERT_GE(spare, 500);
    ::close(spare);
    {
        TestHandle h(spare);
        // valid() goes by the stored number and the body's hook, not by asking the system, so a
        // stale number still counts as valid until close fails.
        EXPECT_TRUE(h.valid());
        EXPECT_EQ(errOf([](TestHandle & x) { x.close(); }, h), EBADF);
        EXPECT_FALSE(h.valid());
        // Puts a new descriptor on the same number while h is alive; if h had kept the number, its
        // destructor would close this one.
        ASSERT_EQ(::dup2(p.fds[0], spare), spare);
    }
    EXPECT_TRUE(isOpen(spare));
    ::close(spare);
}

TEST(FileHandle, ReadinessOfPipeEnds)
{
    Pipe p;
    TestHandle r(p.fds[0]), w(p.fds[1]);
    EXPECT_FALSE(r.readable());
    EXPECT_TRUE(w.writeable());
    ASSERT_EQ(::write(p.fds[1], "x", 1), 1);
    EXPECT_TRUE(r.readable());
    // The byte is still unread and the pipe has room, so both waits return at once; a wait that
    // missed this would hang the test.
    r.waitReadable();
    w.waitWriteable();
    // A hang-up counts as ready too.
    w.close();
    char c;
    // Takes the only byte out, so that the readiness tested next can come from the closed write
    // end alone.
    ASSERT_EQ(::read(p.fds[0], &c, 1), 1);
    EXPECT_TRUE(r.readable());
}

TEST(FileHandle, BlockingFlagKeepsOtherStatusFlags)
{
    // O_APPEND is a status flag that F_SETFL can change, so setting O_NONBLOCK without first
    // reading the old flags would lose it and the comparisons below would fail.
    int fd = ::open("/dev/null", O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    TestHandle h(fd);
    int before = ::fcntl(fd, F_GETFL);
    EXPECT_TRUE(h.blocking());
    h.blocking(false);
    EXPECT_FALSE(h.blocking());
    EXPECT_EQ(::fcntl(fd, F_GETFL), before | O_NONBLOCK);
    h.blocking(true);
    EXPECT_TRUE(h.blocking());
    EXPECT_EQ(::fcntl(fd, F_GETFL), before);
}

TEST(FileHandle, EmptyBodyFailsWithEbadf)
{
    TestHandle h(-1);
    EXPECT_FALSE(h.valid());
    // The condition uses boolean_test(), which is already false because valid() is.
    EXPECT_FALSE(h);
    EXPECT_EQ(errOf([](TestHandle & x) { x.close(); }, h), EBADF);
    EXPECT_EQ(errOf([](TestHandle & x) { (void) x.blocking(); }, h), EBADF);
    EXPECT_EQ(errOf([](TestHandle & x) { x.blocking(false); }, h), EBADF);
    // poll(2) would skip the -1 and never report it: a wait would never end.
    EXPECT_EQ(errOf([](TestHandle & x) { (void) x.readable(); }, h), EBADF);
    EXPECT_EQ(errOf([](TestHandle & x) { (void) x.writeable(); }, h), EBADF);
    EXPECT_EQ(errOf([](TestHandle & x) { x.waitReadable(); }, h), EBADF);
    EXPECT_EQ(errOf([](TestHandle & x) { x.waitWriteable(); }, h), EBADF);
    EXPECT_NO_THROW(h.terminate());

    Pipe p;
    // Giving the empty body a descriptor makes the same handle usable; no new body is needed.
    h.fd(p.fds[0]);
    EXPECT_TRUE(h.valid());
    EXPECT_TRUE(h);
    EXPECT_EQ(vorn::retrieve_filehandle(h), p.fds[0]);
}

namespace {

    // Bodies whose hooks say the descriptor is unusable or at its end.
    struct FlaggedBody : vorn::FileBody
    {
        // Both answers are fixed at construction and independent of the descriptor, which stays a
        // real open pipe end.
        FlaggedBody(int fd, bool valid, bool eof) : FileBody(fd), valid_(valid), eof_(eof) {}
        bool v_valid() const override { return valid_; }
        bool v_eof() const override { return eof_; }
        bool valid_, eof_;
    };

    struct FlaggedHandle : vorn::FileHandle
    {
        FlaggedHandle(int fd, bool valid, bool eof)
            : FileHandle(std::unique_ptr<vorn::FileBody>(new FlaggedBody(fd, valid, eof))) {}
    };

}

TEST(FileHandle, BooleanTestIsValidAndNotEof)
{
    // Columns are valid, eof and the expected condition. Only { true, false } gives true: the
    // second row fails on eof, the third on valid.
    struct { bool valid, eof, expect; } const cases[] = {
        { true, false, true }, { true, true, false }, { false, false, false },
    };
    for (auto const & c : cases) {
        Pipe p;
        FlaggedHandle h(p.fds[0], c.valid, c.eof);
        EXPECT_EQ(bool(h), c.expect) << c.valid << c.eof;
        EXPECT_EQ(h.eof(), c.eof);
        EXPECT_EQ(h.valid(), c.valid);
        // The descriptor is open here, so EBADF can only come from close() consulting the body's
        // valid() hook before it touches the descriptor.
        if (! c.valid) {
            try {
                h.close();
                ADD_FAILURE() << "close of an unusable body";
            }
            catch (vorn::SystemException const & e) {
                EXPECT_EQ(e.err, EBADF);
            }
        }
    }
}

TEST(FileHandle, ConversionsShareTheBody)
{
    Pipe p;
    TestHandle h(p.fds[0]);
    vorn::FileHandle s(vorn::FileHandle::cast_static(h));
    vorn::FileHandle d(vorn::FileHandle::cast_dynamic(h));
    // Comparing addresses shows that the conversions share the body; a copied body could hold the
    // same number and still be a second owner.
    EXPECT_EQ(&TestHandle::body(s), &h.body());
    EXPECT_EQ(&TestHandle::body(d), &h.body());
}

namespace {

    int writeEnd = -1;
    // volatile sig_atomic_t is the type the language allows a handler to write while the
    // interrupted code reads it.
    volatile sig_atomic_t alarms = 0;

    // The third alarm supplies the byte, so the wait is interrupted at least twice first.
    extern "C" void onAlarm(int)
    {
        if (++alarms == 3) {
            // write may change errno, and the interrupted code may be about to read the EINTR that
            // poll left there.
            int saved = errno;
            (void) ::write(writeEnd, "x", 1);
            errno = saved;
        }
    }

}

TEST(FileHandle, WaitReadableSurvivesSignals)
{
    Pipe p;
    TestHandle r(p.fds[0]);
    // Both globals must be ready before setitimer, since the first alarm may run the handler at
    // any time after it.
    writeEnd = p.fds[1];
    alarms = 0;

    struct sigaction sa = {}, old;
    sa.sa_handler = onAlarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;                            // no SA_RESTART: poll sees EINTR
    ASSERT_EQ(::sigaction(SIGALRM, &sa, &old), 0);
    // Alarms come every 20000 microseconds, so the byte arrives with the third, after about 60 ms.
    // The all-zero off value later stops the timer before the old handler returns; a late SIGALRM
    // with the default action would end the process.
    struct itimerval tv = {}, off = {};
    tv.it_interval.tv_usec = 20000;
    tv.it_value.tv_usec = 20000;
    ASSERT_EQ(::setitimer(ITIMER_REAL, &tv, nullptr), 0);

    EXPECT_NO_THROW(r.waitReadable());

    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);
    EXPECT_GE(alarms, 3);
    // waitReadable() only waits and reads nothing, so the byte is still there.
    EXPECT_TRUE(r.readable());
}
