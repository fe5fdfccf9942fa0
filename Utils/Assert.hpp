#ifndef VORN_UTILS_ASSERT_HPP
#define VORN_UTILS_ASSERT_HPP

// Preconditions that only a programming error can break. Unlike assert() they stay on
// in every build type: the cost is a predictable branch, and a broken invariant in a
// reference count or a packet range must not run on into memory corruption.
#define VORN_ASSERT(cond, msg) \
    ((cond) ? (void)0 : ::vorn::detail::assertionFailed(#cond, msg, __FILE__, __LINE__))

namespace vorn {
namespace detail {

    // Writes the failed condition to standard error and aborts.
    [[noreturn]] void assertionFailed(char const * cond, char const * msg,
                                      char const * file, int line);

}}

#endif
