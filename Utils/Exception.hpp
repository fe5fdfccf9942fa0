#ifndef VORN_UTILS_EXCEPTION_HPP
#define VORN_UTILS_EXCEPTION_HPP

#include <exception>
#include <string>

namespace vorn {

    // A failed system call: the errno value and, optionally, where it happened.
    // what() is "(err) strerror(err)", preceded by "where: " when a location is given.
    class SystemException : public std::exception
    {
    public:
        explicit SystemException(int err);
        SystemException(char const * where, int err);   ///< where must outlive the exception
        virtual ~SystemException() noexcept;

        virtual char const * what() const noexcept;

        char const * where;             ///< location text, or null
        int err;                        ///< the errno value reported

    private:
        void init();

        std::string buffer_;
    };

}

#endif
