#include <climits>
#include <cstring>
#include <ostream>
#include <streambuf>

namespace vorn {
namespace impl {

    // The put area of any stream buffer: a pointer to a protected member, named through
    // a derived class, applies to every object of the base.
    struct PutArea : std::streambuf
    {
        static char * next(std::streambuf & b) { return (b.*&PutArea::pptr)(); }
        static char * end(std::streambuf & b) { return (b.*&PutArea::epptr)(); }
        static void advance(std::streambuf & b, int n) { (b.*&PutArea::pbump)(n); }
    };

}}

inline std::size_t vorn::StreamPut::room(std::ostream & os, char *& at)
{
    std::streambuf * const b (os.rdbuf());
    if (!b || !os.good() || os.tie() || (os.flags() & std::ios_base::unitbuf))
        return 0;
    at = impl::PutArea::next(*b);
    return std::size_t(impl::PutArea::end(*b) - at);
}

inline void vorn::StreamPut::commit(std::ostream & os, char * end)
{
    std::streambuf & b (*os.rdbuf());
    for (std::size_t n (std::size_t(end - impl::PutArea::next(b))); n != 0; ) {
        int const step (n > std::size_t(INT_MAX) ? INT_MAX : int(n));
        impl::PutArea::advance(b, step);
        n -= std::size_t(step);
    }
}

inline void vorn::StreamPut::write(std::ostream & os, char const * s, std::size_t n)
{
    char * at = nullptr;
    if (room(os, at) >= n && n != 0) {
        std::memcpy(at, s, n);
        commit(os, at + n);
        return;
    }
    os.write(s, std::streamsize(n));
}
