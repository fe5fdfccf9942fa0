#ifndef VORN_FUZZ_NARROW_HPP
#define VORN_FUZZ_NARROW_HPP

// A stream buffer with little room, so that the writers under test meet a full put area
// at every turn, as they do in a real file's buffer at its edges.

#include <cstddef>
#include <streambuf>
#include <string>
#include <vector>

namespace vorn::fuzz {

    // Keeps what it is given; its put area holds `room` characters at a time.
    class Narrow : public std::streambuf
    {
    public:
        explicit Narrow(std::size_t room) : area_(room) { reset(); }

        std::string text()
        {
            drain();
            return text_;
        }

    private:
        void reset() { setp(area_.data(), area_.data() + area_.size()); }
        void drain()
        {
            text_.append(pbase(), pptr());
            reset();
        }
        int overflow(int c) override
        {
            drain();
            if (c != traits_type::eof())
                text_ += static_cast<char>(c);
            return traits_type::not_eof(c);
        }
        std::streamsize xsputn(char const * s, std::streamsize n) override
        {
            drain();
            text_.append(s, static_cast<std::size_t>(n));
            return n;
        }

        std::vector<char> area_;
        std::string text_;
    };

}

#endif
