// Preloaded into the monitor by the end-to-end tests: the first write to the file whose
// path ends in $LURKIT_SHIM_FILE takes only half of what it is given, the second fails
// with errno $LURKIT_SHIM_ERRNO, and any later one goes through, as does every write to
// other files: a short write, then a passing failure.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/uio.h>
#include <unistd.h>

namespace {

    int writesSeen = 0;

    bool targeted(int fd)
    {
        char const * suffix = std::getenv("LURKIT_SHIM_FILE");
        if (!suffix || !*suffix)
            return false;
        char link[64], target[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t const n = readlink(link, target, sizeof target - 1);
        if (n <= 0)
            return false;
        std::string const path(target, std::size_t(n));
        std::size_t const k = std::strlen(suffix);
        return path.size() >= k && path.compare(path.size() - k, k, suffix) == 0;
    }

    int failure()
    {
        char const * e = std::getenv("LURKIT_SHIM_ERRNO");
        return e ? std::atoi(e) : EIO;
    }

    template <class F>
    F next(char const * name)
    {
        return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    }

}

extern "C" ssize_t write(int fd, void const * data, std::size_t n)
{
    static auto const real = next<ssize_t (*)(int, void const *, std::size_t)>("write");
    if (n > 1 && targeted(fd)) {
        int const seen = writesSeen++;
        if (seen == 0)
            return real(fd, data, n / 2);
        if (seen == 1) {
            errno = failure();
            return -1;
        }
    }
    return real(fd, data, n);
}

extern "C" ssize_t writev(int fd, iovec const * iov, int count)
{
    static auto const real = next<ssize_t (*)(int, iovec const *, int)>("writev");
    std::size_t total = 0;
    for (int k = 0; k < count; ++k)
        total += iov[k].iov_len;
    if (total > 1 && targeted(fd)) {
        int const seen = writesSeen++;
        if (seen == 0) {
            // The first half of the bytes, in as many of the buffers as it takes.
            iovec part[IOV_MAX];
            std::size_t left = total / 2;
            int used = 0;
            for (int k = 0; k < count && left > 0; ++k, ++used) {
                part[k] = iov[k];
                if (part[k].iov_len > left)
                    part[k].iov_len = left;
                left -= part[k].iov_len;
            }
            return real(fd, part, used);
        }
        if (seen == 1) {
            errno = failure();
            return -1;
        }
    }
    return real(fd, iov, count);
}
