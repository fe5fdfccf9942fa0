/*
 * Ends the process through abort(), so no destructors or atexit handlers run after the message.
 */
#include "Utils/Assert.hpp"

#include <cstdio>
#include <cstdlib>

void vorn::detail::assertionFailed(char const * cond, char const * msg,
                                   char const * file, int line)
{
    std::fprintf(stderr, "%s:%d: assertion failed: %s (%s)\n", file, line, cond, msg);
    std::abort();
}
