#ifndef LURKIT_CONFIG_WORDEDFAILURE_HPP
#define LURKIT_CONFIG_WORDEDFAILURE_HPP

// A fatal failure in words a person can act on (what failed, why, what to do next),
// keeping the system's own report of it: a run given no arguments tells that one, as the
// monitor always has.

#include "Utils/Exception.hpp"

#include <stdexcept>
#include <string>

namespace lurkit {

    class WordedFailure : public std::runtime_error
    {
    public:
        WordedFailure(std::string const & words, vorn::SystemException const & cause)
            : std::runtime_error(words), cause_(cause)
        {}

        vorn::SystemException const & cause() const { return cause_; }   ///< as the system said it

    private:
        vorn::SystemException cause_;
    };

}

#endif
