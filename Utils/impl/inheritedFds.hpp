#ifndef VORN_UTILS_IMPL_INHERITEDFDS_HPP
#define VORN_UTILS_IMPL_INHERITEDFDS_HPP

// A test helper: which descriptors a program started with execve receives.

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char ** environ;

namespace vorn {
namespace test {

    // What /proc/self/fd/<fd> points to ("socket:[123]", "anon_inode:[eventpoll]",
    // a path); empty when fd is not open.
    inline std::string fdTarget(int fd)
    {
        char buf[PATH_MAX];
        ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof(buf));
        return n < 0 ? std::string() : std::string(buf, std::size_t(n));
    }

    // The descriptors among fds that a child started with execve still holds. The
    // child (/bin/sh) lists what its own descriptors point to, and those targets are
    // compared with ours: a number that the child happens to reuse does not count.
    // Throws std::runtime_error when the child cannot be started.
    inline std::vector<int> inheritedAcrossExec(std::vector<int> const & fds)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        char const * argv[] = {
            "sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done", nullptr };
        pid_t pid = ::fork();
        if (pid < 0) {
            int err = errno;
            ::close(out[0]);
            ::close(out[1]);
            throw std::runtime_error(std::string("fork: ") + std::strerror(err));
        }
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec: the parent has threads.
            if (::dup2(out[1], 1) == 1)
                ::execve("/bin/sh", const_cast<char * const *>(argv), environ);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string listing;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof(buf))) != 0) {
            if (n > 0)
                listing.append(buf, std::size_t(n));
            else if (errno != EINTR)
                break;
        }
        ::close(out[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (! WIFEXITED(status) || WEXITSTATUS(status) == 127 || listing.empty())
            throw std::runtime_error("the child listing its descriptors did not run");

        std::set<std::string> held;
        std::string::size_type pos = 0, end;
        while ((end = listing.find('\n', pos)) != std::string::npos) {
            held.insert(listing.substr(pos, end - pos));
            pos = end + 1;
        }
        std::vector<int> inherited;
        for (int fd : fds) {
            std::string target = fdTarget(fd);
            if (! target.empty() && held.count(target))
                inherited.push_back(fd);
        }
        return inherited;
    }

}}

#endif
